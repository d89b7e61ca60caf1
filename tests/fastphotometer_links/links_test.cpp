// The fast photometer's links end to end, each on its own kind of line: a COM
// port on a pseudo-terminal, an FTDI USB device on the fake D2XX library
// (bridged to a pseudo-terminal), TCP on loopback. The peer plays the
// photometer; the events are what the measurement engine would see.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "link_events.h"
#include "links/serial_data_connection.h"
#include "links/tcp_data_connection.h"
#include "port_dir.h"
#include "tests/support/fake_ftd2xx.h"
#include "tests/support/pty_peer.h"

using namespace testsupport;
using namespace linktest;
using Events = std::vector<std::string>;

namespace {

constexpr int comNumber = 7;

// The three kinds of link, each with its peer, its way of losing the device
// and of getting it back.
struct ComBench {
    static constexpr const char* name = "COM";
    std::unique_ptr<PtyPeer> line = std::make_unique<PtyPeer>();
    PortDir dir;
    SerialDataConnection link;
    ComBench() {
        dir.add(comNumber, line->path());
        link.configureSerialPort(comNumber, 3000000, 0, 100, 1024, 4096);
    }
    InstrumentPeer& peer() { return *line; }
    std::string error() { return link.lastError(); }
    // The device goes away: the far end of the line hangs up.
    void loseDevice() { line->hangUp(); }
    void bringBack() {
        line = std::make_unique<PtyPeer>();
        dir.add(comNumber, line->path());
    }
    static std::string lostText() { return "ReadFile operation failed"; }
    void reopened() {}
};

struct UsbBench {
    static constexpr const char* name = "USB";
    PtyPeer line;
    FakeD2xx fake{OXA_FAKE_FTD2XX};
    SerialDataConnection link;
    UsbBench() {
        fake.setDevices({{"FT1234", "Fast Photometer", line.path()}});
        link.configureUsb("Fast Photometer", "FT1234", 3000000, 0, 100, 1024, 4096);
    }
    InstrumentPeer& peer() { return line; }
    std::string error() { return link.lastError(); }
    // The converter is unplugged: the library reports an I/O error.
    void loseDevice() { fake.setStatus("FT_GetStatus", 4); }
    void bringBack() { fake.setStatus("FT_GetStatus", 0); }
    static std::string lostText() { return "FT_GetStatus failed!"; }
    void reopened() {}
};

// A TCP link whose reads wait briefly, so that no test sits out 200 ms.
struct QuickTcp : TCPDataConnection {
    QuickTcp() : TCPDataConnection(std::chrono::milliseconds(20)) {}
    // The most-derived destructor stops the reader before the link's parts go.
    ~QuickTcp() override { shutDown(); }
};

struct TcpBench {
    static constexpr const char* name = "TCP";
    TcpPeer line;
    QuickTcp link;
    TcpBench() { link.configureTcp(TcpPeer::address, line.port(), 0, 1000, 8192, 8192); }
    InstrumentPeer& peer() { return line; }
    std::string error() { return link.lastErrorText(); }
    // The instrument closes the connection (once it has taken it).
    void loseDevice() {
        const auto end = Clock::now() + 20s;
        while (!line.connected() && Clock::now() < end) std::this_thread::sleep_for(1ms);
        line.closeConnection();
    }
    void bringBack() {}
    static std::string lostText() { return "End of file"; }
    // After an open that follows a close: the peer may not have seen the
    // old connection end yet, and bytes sent now would go there.
    void reopened() { ASSERT_TRUE(line.waitForConnections(2)); }
};

template <class Bench>
class Links : public ::testing::Test {};
using Kinds = ::testing::Types<ComBench, UsbBench, TcpBench>;
TYPED_TEST_SUITE(Links, Kinds);

}  // namespace

namespace {

// Waits until `condition` holds, up to a limit as patient as the events'.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 20s) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace

TYPED_TEST(Links, StreamsEveryByteInOrderAndWrites) {
    LinkEvents events;
    TypeParam bench;
    events.attach(bench.link);
    bench.link.setNoDataWait(1);
    EXPECT_TRUE(bench.link.isClosed());
    ASSERT_TRUE(bench.link.open()) << bench.error();
    EXPECT_TRUE(bench.link.isOpen());
    bench.peer().stream(Stream::flatOut(2000000));
    ASSERT_TRUE(events.waitBytes(2000000));
    const std::string got = events.bytes();
    EXPECT_EQ(got.size(), 2000000u);
    EXPECT_EQ(countingMismatch(got), std::string::npos);
    EXPECT_EQ(events.bytesReceivedTotal(), 2000000);

    EXPECT_TRUE(bench.link.write(ByteList{0x55, 0xAA, 0x01}));
    EXPECT_TRUE(bench.link.write("\x02\x03", 2));
    const std::uint8_t raw[] = {0x04};
    EXPECT_TRUE(bench.link.write(raw, 1));
    EXPECT_TRUE(bench.peer().waitReceived(6));
    EXPECT_EQ(bench.peer().received(), "\x55\xAA\x01\x02\x03\x04");

    bench.link.close();
    EXPECT_TRUE(bench.link.isClosed());
    bench.link.close();  // nothing: no second pair of events
    EXPECT_EQ(events.events(), (Events{"opened", "state: Open", "closed", "state: Closed"}));
}

TYPED_TEST(Links, OpenOnAnOpenLinkRaisesNothing) {
    LinkEvents events;
    TypeParam bench;
    events.attach(bench.link);
    ASSERT_TRUE(bench.link.open()) << bench.error();
    EXPECT_TRUE(bench.link.open());
    EXPECT_EQ(events.events(), (Events{"opened", "state: Open"}));
    // Still one reader: every byte arrives once.
    ASSERT_TRUE(bench.peer().send("abc"));
    ASSERT_TRUE(events.waitBytes(3));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(events.bytes(), "abc");
}

TYPED_TEST(Links, OneNewDataEventPerEmptyToNonEmpty) {
    LinkEvents events(false);  // the owner does not drain
    TypeParam bench;
    events.attach(bench.link);
    bench.link.setNoDataWait(1);
    ASSERT_TRUE(bench.link.open()) << bench.error();
    ASSERT_TRUE(bench.peer().send("abc"));
    ASSERT_TRUE(events.waitNewRawData(1));
    ASSERT_TRUE(eventually([&] { return bench.link.available() == 3; }));
    ASSERT_TRUE(bench.peer().send("def"));
    ASSERT_TRUE(eventually([&] { return bench.link.available() == 6; }));
    EXPECT_EQ(events.newRawDataCount(), 1) << "the queue was not empty";
    EXPECT_TRUE(bench.link.hasData());
    const ByteChain chain = bench.link.readInto();
    EXPECT_EQ(std::string(chain.begin(), chain.end()), "abcdef");
    EXPECT_FALSE(bench.link.hasData());
    ASSERT_TRUE(bench.peer().send("gh"));
    ASSERT_TRUE(events.waitNewRawData(2));
    ASSERT_TRUE(eventually([&] { return bench.link.available() == 2; }));
    const ByteQueue queue = bench.link.takeQueue();
    EXPECT_EQ(std::string(queue.begin(), queue.end()), "gh");
    EXPECT_EQ(bench.link.available(), 0);
}

TYPED_TEST(Links, PollModeWithAndWithoutADataHandler) {
    LinkEvents events;
    TypeParam bench;
    events.attach(bench.link);
    bench.link.setMode(0);
    EXPECT_TRUE(bench.link.isPollMode());
    EXPECT_FALSE(bench.link.isEventMode());
    bench.link.setNoDataWait(1);
    ASSERT_TRUE(bench.link.open()) << bench.error();
    ASSERT_TRUE(bench.peer().send("polled"));
    ASSERT_TRUE(events.waitBytes(6));
    EXPECT_EQ(events.bytes(), "polled");
    EXPECT_EQ(events.dataReceivedCount(), 1);
    EXPECT_EQ(bench.link.available(), 0) << "the data handler took the bytes out";
    EXPECT_EQ(events.newRawDataCount(), 0);

    bench.link.setDataCallback(nullptr);
    ASSERT_TRUE(bench.peer().send("kept"));
    ASSERT_TRUE(eventually([&] { return bench.link.available() == 4; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(events.newRawDataCount(), 0);
    EXPECT_EQ(events.dataReceivedCount(), 1);
    const ByteList bytes = bench.link.readAll();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "kept");
}

TYPED_TEST(Links, ClosedLinkWriteAndFlush) {
    LinkEvents events(false);
    TypeParam bench;
    events.attach(bench.link);
    ASSERT_TRUE(bench.link.open()) << bench.error();
    ASSERT_TRUE(bench.peer().send("queued"));
    ASSERT_TRUE(eventually([&] { return bench.link.available() == 6; }));
    bench.link.close();
    events.forget();
    EXPECT_FALSE(bench.link.write("x", 1));
    EXPECT_FALSE(bench.link.write(ByteList{}));
    EXPECT_TRUE(bench.link.flush()) << "a closed link flushes its queue";
    EXPECT_EQ(bench.link.available(), 0);
    EXPECT_TRUE(events.events().empty()) << "no event for a closed link";
    // Open again: the same settings, the same reader.
    ASSERT_TRUE(bench.link.open()) << bench.error();
    bench.reopened();
    ASSERT_TRUE(bench.peer().send("more"));
    ASSERT_TRUE(eventually([&] { return bench.link.available() == 4; }));
    EXPECT_TRUE(bench.link.flush());
    EXPECT_EQ(bench.link.available(), 0);
}

TYPED_TEST(Links, LostDeviceIsAReadFailureThenReopens) {
    LinkEvents events;
    TypeParam bench;
    events.attach(bench.link);
    bench.link.setNoDataWait(1);
    ASSERT_TRUE(bench.link.open()) << bench.error();
    bench.loseDevice();
    ASSERT_TRUE(events.waitEvents(5));
    EXPECT_EQ(events.events(),
              (Events{"opened", "state: Open", "error: " + TypeParam::lostText(), "closed", "state: Closed"}));
    EXPECT_TRUE(bench.link.isClosed());
    EXPECT_EQ(bench.error(), TypeParam::lostText());

    bench.bringBack();
    ASSERT_TRUE(bench.link.open()) << bench.error();
    ASSERT_TRUE(bench.peer().send("back"));
    ASSERT_TRUE(events.waitBytes(4));
    EXPECT_EQ(events.bytes(), "back");
    EXPECT_EQ(events.events().size(), 7u);
}

TYPED_TEST(Links, AnErrorHandlerMayCloseTheLink) {
    LinkEvents events;
    TypeParam bench;
    events.attach(bench.link);
    events.onError = [&](const std::string&) { bench.link.close(); };
    bench.link.setNoDataWait(1);
    ASSERT_TRUE(bench.link.open()) << bench.error();
    bench.loseDevice();
    ASSERT_TRUE(events.waitEvents(5));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(events.events(),
              (Events{"opened", "state: Open", "error: " + TypeParam::lostText(), "closed", "state: Closed"}))
        << "one pair of closed events";
    EXPECT_TRUE(bench.link.isClosed());
}

TYPED_TEST(Links, CloseAndDestroyWhileStreaming) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        LinkEvents events;
        auto bench = std::make_unique<TypeParam>();
        events.attach(bench->link);
        bench->link.setNoDataWait(0);
        ASSERT_TRUE(bench->link.open()) << bench->error();
        bench->peer().stream();
        ASSERT_TRUE(events.waitBytes(10000));
        if (round % 2 == 0) {
            bench->link.close();
            EXPECT_TRUE(bench->link.isClosed());
        }
        // The link goes (on odd rounds while it streams) with its listeners
        // still set.
        bench.reset();
    }
}

TYPED_TEST(Links, CloseBetweenReadsRaisesNoSpuriousError) {
    LinkEvents events;
    TypeParam bench;
    events.attach(bench.link);
    bench.link.setNoDataWait(0);
    bench.peer().stream(Stream::atRate(200000));
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(bench.link.open()) << bench.error();
        std::this_thread::sleep_for(2ms);
        bench.link.close();
    }
    bench.peer().stopStream();
    for (const auto& event : events.events()) EXPECT_EQ(event.find("error"), std::string::npos) << event;
    EXPECT_EQ(events.events().size(), 80u) << "opened, Open, closed, Closed for each round";
}

TYPED_TEST(Links, NoDataWaitChangesWhileReading) {
    LinkEvents events;
    TypeParam bench;
    events.attach(bench.link);
    EXPECT_EQ(bench.link.noDataWait(), 50);
    ASSERT_TRUE(bench.link.open()) << bench.error();
    bench.peer().stream(Stream::atRate(100000));
    for (int ms = 0; ms < 200; ++ms) {
        bench.link.setNoDataWait(ms % 3);
        std::this_thread::yield();
    }
    EXPECT_EQ(bench.link.noDataWait(), 199 % 3);
    bench.peer().stopStream();
}

TYPED_TEST(Links, ExceptionOnTheReaderThreadDoesNotEndTheProcess) {
    LinkEvents events;
    TypeParam bench;
    events.attach(bench.link);
    std::atomic<int> throwing{1};
    events.onNewRawData = [&] {
        if (throwing.exchange(0)) throw std::bad_alloc();
    };
    bench.link.setNoDataWait(1);
    ASSERT_TRUE(bench.link.open()) << bench.error();
    ASSERT_TRUE(bench.peer().send("boom"));
    if (std::string(TypeParam::name) == "TCP") {
        // The TCP reader ends with the text; open() starts a new one.
        ASSERT_TRUE(eventually([&] { return bench.error() == "std::bad_alloc"; }));
        EXPECT_TRUE(bench.link.isOpen());
        EXPECT_TRUE(bench.link.open());
    } else {
        // A serial link treats it as a read failure and reads on once opened.
        ASSERT_TRUE(events.waitEvents(5));
        EXPECT_EQ(events.events(),
                  (Events{"opened", "state: Open", "error: std::bad_alloc", "closed", "state: Closed"}));
        EXPECT_TRUE(bench.link.isClosed());
        ASSERT_TRUE(bench.link.open()) << bench.error();
    }
    ASSERT_TRUE(bench.peer().send("fine"));
    ASSERT_TRUE(eventually([&] { return events.bytes().find("fine") != std::string::npos; }));
}

// ---- the serial link ------------------------------------------------------------

TEST(SerialLink, NewLinkOpensNothing) {
    LinkEvents events;
    SerialDataConnection link;
    events.attach(link);
    EXPECT_TRUE(link.isClosed());
    EXPECT_TRUE(link.isEventMode());
    EXPECT_EQ(link.noDataWait(), 50);
    EXPECT_EQ(link.lastError(), "");
    EXPECT_FALSE(link.open()) << "no device configured";
    EXPECT_EQ(link.lastError(), "No device configured: neither a USB description, a USB serial number nor a COM port");
    EXPECT_TRUE(link.isClosed());
    EXPECT_TRUE(events.events().empty());
    EXPECT_FALSE(link.write("x", 1));
    EXPECT_TRUE(link.flush());
}

TEST(SerialLink, UsbOpensByDescriptionBeforeSerialNumber) {
    PtyPeer peer;
    FakeD2xx fake(OXA_FAKE_FTD2XX);
    fake.setDevices({{"FT1234", "Fast Photometer", peer.path()}});
    SerialDataConnection link;
    link.configureUsb("Fast Photometer", "FT1234", 3000000, 0, 100, 1024, 4096);
    ASSERT_TRUE(link.open()) << link.lastError();
    link.close();
    link.configureUsb("", "FT1234", 3000000, 0, 100, 1024, 4096);
    ASSERT_TRUE(link.open()) << link.lastError();
    link.close();
    EXPECT_EQ(fake.callsWithoutPolls(),
              (Events{"FT_OpenEx Fast Photometer 2", "FT_SetBaudRate 3000000", "FT_SetDataCharacteristics 8 0 0",
                      "FT_SetTimeouts 0 100", "FT_SetDtr", "FT_SetTimeouts 0 100", "FT_SetUSBParameters 1024 4096",
                      "FT_ClrDtr", "FT_Close", "FT_OpenEx FT1234 1", "FT_SetBaudRate 3000000",
                      "FT_SetDataCharacteristics 8 0 0", "FT_SetTimeouts 0 100", "FT_SetDtr", "FT_SetTimeouts 0 100",
                      "FT_SetUSBParameters 1024 4096", "FT_ClrDtr", "FT_Close"}));
    // A COM port setting forgets the USB device.
    PortDir dir;
    dir.add(comNumber, peer.path());
    fake.reset();
    link.configureSerialPort(comNumber, 115200, 0, 100, 1024, 4096);
    ASSERT_TRUE(link.open()) << link.lastError();
    EXPECT_TRUE(fake.calls().empty());
    // A USB device that is not there: the link tells why.
    link.close();
    link.configureUsb("", "NOSUCH", 3000000, 0, 100, 1024, 4096);
    EXPECT_FALSE(link.open());
    EXPECT_EQ(link.lastError(), "Failed to open usb device NOSUCH Device not found");
    EXPECT_TRUE(link.isClosed());
}

TEST(SerialLink, UsbWithoutTheLibraryTellsWhyAndComPortsWork) {
    setenv("OXA_FTD2XX_LIBRARY", "/nonexistent/libftd2xx.so", 1);
    LinkEvents events;
    SerialDataConnection link;
    events.attach(link);
    link.configureUsb("Fast Photometer", "", 3000000, 0, 100, 1024, 4096);
    EXPECT_FALSE(link.open());
    EXPECT_EQ(link.lastError(), "FtdiDevice::enableUsb() - can't load ftd2xx library.");
    EXPECT_TRUE(link.isClosed());
    EXPECT_TRUE(events.events().empty());
    PtyPeer peer;
    PortDir dir;
    dir.add(comNumber, peer.path());
    link.configureSerialPort(comNumber, 3000000, 0, 100, 1024, 4096);
    ASSERT_TRUE(link.open()) << link.lastError();
    EXPECT_TRUE(link.write("ok", 2));
    EXPECT_TRUE(peer.waitReceived(2));
}

TEST(SerialLink, ShortWriteIsAFailure) {
    PtyPeer peer;
    FakeD2xx fake(OXA_FAKE_FTD2XX);
    fake.setDevices({{"FT1234", "Fast Photometer", peer.path()}});
    LinkEvents events;
    SerialDataConnection link;
    events.attach(link);
    link.configureUsb("", "FT1234", 3000000, 0, 100, 1024, 4096);
    ASSERT_TRUE(link.open()) << link.lastError();
    fake.capWrite(1000);
    const ByteList bank(4103, 0x5A);
    EXPECT_FALSE(link.write(bank));
    EXPECT_EQ(events.events().back(), "error: Write timed out: 1000 of 4103 bytes sent");
    EXPECT_TRUE(link.isOpen()) << "a failed write leaves the link open";
    fake.capWrite(0);
    fake.setStatus("FT_Write", 4);
    EXPECT_FALSE(link.write("x", 1));
    EXPECT_EQ(events.events().back(), "error: FT_Write failed!");
    fake.setStatus("FT_Purge", 4);
    EXPECT_FALSE(link.flush());
    EXPECT_EQ(events.events().back(), "error: FT_Purge failed!");
    EXPECT_TRUE(link.isOpen());

    // A COM port whose far end stops reading: the write time-out cuts it.
    PtyEnds stalled = openPeerPty();
    PortDir dir;
    dir.add(comNumber, stalled.path);
    LinkEvents comEvents;
    SerialDataConnection com;
    comEvents.attach(com);
    com.configureSerialPort(comNumber, 3000000, 0, 20, 1024, 4096);
    ASSERT_TRUE(com.open()) << com.lastError();
    const ByteList big(1 << 20, 0x5A);
    EXPECT_FALSE(com.write(big));
    const std::string last = comEvents.events().back();
    EXPECT_EQ(last.rfind("error: Write timed out: ", 0), 0u) << last;
    EXPECT_NE(last.find(" of 1048576 bytes sent"), std::string::npos) << last;
    com.close();
    closePeerPty(stalled);
}

// A USB link open on the fake D2XX library, its reader polling every 1 ms.
class OpenUsbLink : public ::testing::Test {
protected:
    void SetUp() override {
        events.attach(usb.link);
        usb.link.setNoDataWait(1);
        ASSERT_TRUE(usb.link.open()) << usb.link.lastError();
    }
    LinkEvents events;
    UsbBench usb;
    PtyPeer& peer = usb.line;
    FakeD2xx& fake = usb.fake;
    SerialDataConnection& link = usb.link;
};

TEST_F(OpenUsbLink, DisablingUsbLeavesItsBinding) {
    // A binding made now would find no library.
    setenv("OXA_FTD2XX_LIBRARY", "/nonexistent/libftd2xx.so", 1);
    for (int i = 0; i < 100; ++i) {
        FtdiDevice::disableUsb();  // while the reader polls the library
        std::this_thread::yield();
    }
    ASSERT_TRUE(peer.send("still"));
    ASSERT_TRUE(events.waitBytes(5));
    EXPECT_EQ(events.bytes(), "still");
    fake.reset();
    link.close();
    EXPECT_TRUE(link.isClosed());
    EXPECT_EQ(fake.callsWithoutPolls(), (Events{"FT_ClrDtr", "FT_Close"}));
    EXPECT_EQ(fake.openHandles(), 0);
    EXPECT_EQ(events.events(), (Events{"opened", "state: Open", "closed", "state: Closed"}));
    // With no device open it does let the binding go.
    FtdiDevice::disableUsb();
    EXPECT_FALSE(FtdiDevice::enableUsb());
    EXPECT_EQ(FtdiDevice::usbError(), "FtdiDevice::enableUsb() - can't load ftd2xx library.");
}

TEST_F(OpenUsbLink, AReadFailureWhoseCloseFailsLeavesTheReaderIdle) {
    fake.setStatus("FT_Close", 4);
    fake.setStatus("FT_GetStatus", 4);
    ASSERT_TRUE(eventually([&] { return link.lastError() == "FT_Close failed. Error IO error"; }));
    // A reader that tried again would fail again at once, thousands of times
    // in this window.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(events.events(), (Events{"opened", "state: Open", "error: FT_GetStatus failed!"}))
        << "no closed events for a device that did not close";
    EXPECT_TRUE(link.isOpen());
    const auto calls = fake.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "FT_Close"), 1);

    // The owner closes it once the device lets go, and opens it again.
    fake.setStatus("FT_Close", 0);
    link.close();
    EXPECT_TRUE(link.isClosed());
    EXPECT_EQ(fake.openHandles(), 0);
    fake.setStatus("FT_GetStatus", 0);
    ASSERT_TRUE(link.open()) << link.lastError();
    ASSERT_TRUE(peer.send("again"));
    ASSERT_TRUE(events.waitBytes(5));
    EXPECT_EQ(events.bytes(), "again");
    EXPECT_EQ(events.events(), (Events{"opened", "state: Open", "error: FT_GetStatus failed!", "closed",
                                       "state: Closed", "opened", "state: Open"}));
}

// ---- the TCP link ---------------------------------------------------------------

TEST(TcpLink, Defaults) {
    EXPECT_EQ(TCPDataConnection::defaultPort, 12000);
    TCPDataConnection link;  // never opened: tests reach only loopback
    EXPECT_TRUE(link.isClosed());
    EXPECT_TRUE(link.isEventMode());
    EXPECT_EQ(link.noDataWait(), 50);
    EXPECT_EQ(link.lastErrorText(), "");
}

TEST(TcpLink, AResetIsAReadFailureAndASilentPeerIsNot) {
    TcpPeer peer;
    LinkEvents events;
    QuickTcp link;
    events.attach(link);
    link.configureTcp(TcpPeer::address, peer.port(), 0, 1000, 8192, 8192);
    link.setNoDataWait(1);
    ASSERT_TRUE(link.open()) << link.lastErrorText();
    ASSERT_TRUE(peer.waitForConnections(1));
    std::this_thread::sleep_for(100ms);  // several read time-outs
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(events.events().size(), 2u);
    peer.resetConnection();
    ASSERT_TRUE(events.waitEvents(5));
    EXPECT_EQ(events.events(),
              (Events{"opened", "state: Open", "error: Connection reset by peer", "closed", "state: Closed"}));
    ASSERT_TRUE(link.open()) << link.lastErrorText();
    EXPECT_TRUE(peer.waitForConnections(2));
}

TEST(TcpLink, RefusedConnectLeavesTheLinkClosedAndRetries) {
    TcpPeer gone;
    const int port = gone.port();
    gone.hangUp();
    LinkEvents events;
    QuickTcp link;
    events.attach(link);
    link.configureTcp(TcpPeer::address, port, 0, 1000, 8192, 8192);
    EXPECT_FALSE(link.open());
    EXPECT_EQ(link.lastErrorText(), "Connection refused");
    EXPECT_TRUE(link.isClosed());
    TcpPeer peer;
    link.configureTcp(TcpPeer::address, peer.port(), 0, 1000, 8192, 8192);
    ASSERT_TRUE(link.open()) << link.lastErrorText();
    EXPECT_TRUE(peer.waitForConnections(1));
    EXPECT_EQ(events.events(), (Events{"opened", "state: Open"}));
}

TEST(TcpLink, PortsOutsideTheRangeAreRefused) {
    TcpPeer peer;
    QuickTcp link;
    for (int port : {0, -1, 65536, 77777, peer.port() + 65536}) {
        SCOPED_TRACE(port);
        link.configureTcp(TcpPeer::address, port, 0, 1000, 8192, 8192);
        EXPECT_FALSE(link.open());
        EXPECT_EQ(link.lastErrorText(), "TCP port " + std::to_string(port) + " is out of range (1..65535)");
        EXPECT_TRUE(link.isClosed());
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(peer.connections(), 0u);
}

TEST(TcpLink, HostMustBeANumericAddress) {
    QuickTcp link;
    link.configureTcp("localhost", 12000, 0, 1000, 8192, 8192);
    EXPECT_THROW(link.open(), boost::system::system_error);
    EXPECT_TRUE(link.isClosed());
    TcpPeer peer;
    link.configureTcp("::1", peer.port(), 0, 1000, 8192, 8192);
    EXPECT_FALSE(link.open()) << "the peer listens on IPv4 only";
    link.configureTcp(TcpPeer::address, peer.port(), 0, 1000, 8192, 8192);
    EXPECT_TRUE(link.open()) << link.lastErrorText();
}

TEST(TcpLink, FlushDrainsWhatHasArrived) {
    TcpPeer peer;
    LinkEvents events(false);
    QuickTcp link;
    events.attach(link);
    link.configureTcp(TcpPeer::address, peer.port(), 0, 1000, 8192, 8192);
    ASSERT_TRUE(link.open()) << link.lastErrorText();
    ASSERT_TRUE(peer.send("stale"));
    ASSERT_TRUE(eventually([&] { return link.available() == 5; }));
    EXPECT_TRUE(link.flush());
    EXPECT_EQ(link.available(), 0);
    EXPECT_TRUE(link.isOpen());
}

namespace {

// A loopback listener whose one connection is never read: an instrument that
// stops taking bytes while it keeps the connection open.
struct DeafTcpPeer {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor{context,
                                            boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
    boost::asio::ip::tcp::socket connection{context};
    int port() const { return acceptor.local_endpoint().port(); }
};

// Runs `call` on a thread of its own. When it has not returned within
// `limit`, `unblock` runs on this thread to make it return: false then.
template <class Call, class Unblock>
bool returnsWithin(std::chrono::milliseconds limit, Call call, Unblock unblock) {
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    std::thread caller([&] {
        call();
        done.set_value();
    });
    const bool inTime = returned.wait_for(limit) == std::future_status::ready;
    if (!inTime) unblock();
    caller.join();
    return inTime;
}

}  // namespace

TEST(TcpLink, AWriteThePeerDoesNotTakeGivesUpAtItsTimeOut) {
    DeafTcpPeer peer;
    LinkEvents events;
    auto link = std::make_unique<QuickTcp>();
    events.attach(*link);
    link->configureTcp(TcpPeer::address, peer.port(), 0, 50, 8192, 8192);
    link->setNoDataWait(1);
    ASSERT_TRUE(link->open()) << link->lastErrorText();
    peer.acceptor.accept(peer.connection);

    // Writes until the socket buffers are full and a write is cut off. A
    // write that would wait for ever is ended by dropping the connection.
    const ByteList chunk(1 << 20, 0x5A);
    int taken = 0;
    ASSERT_TRUE(returnsWithin(
        10s,
        [&] {
            while (taken < 256 && link->write(chunk)) ++taken;
        },
        [&] { peer.connection.close(); }))
        << "a write waited past its time-out";
    ASSERT_LT(taken, 256) << "the peer took every byte";
    const std::string last = events.events().back();
    EXPECT_EQ(last.rfind("error: Write timed out: ", 0), 0u) << last;
    EXPECT_NE(last.find(" of 1048576 bytes sent"), std::string::npos) << last;
    EXPECT_EQ(link->lastErrorText(), last.substr(7));
    EXPECT_TRUE(link->isOpen()) << "a failed write leaves the link open";

    // The reader goes on reading while the peer still takes nothing, and the
    // link goes without waiting for the peer.
    boost::asio::write(peer.connection, boost::asio::buffer("late", 4));
    EXPECT_TRUE(events.waitBytes(4));
    EXPECT_EQ(events.bytes(), "late");
    ASSERT_TRUE(returnsWithin(
        10s, [&] { link.reset(); }, [&] { peer.connection.close(); }))
        << "destroying the link waited for the peer";
}

TEST(TcpLink, AWriteStillGoingAtItsTimeOutIsCutThere) {
    // The peer takes every byte as fast as it can, so the write goes on in
    // step after step; 16 MiB take far longer than its 1 ms. The time-out
    // falls between two steps as often as during one, and must cut it there
    // too: a step begun after it waits as long as the peer takes nothing.
    DeafTcpPeer peer;
    LinkEvents events;
    QuickTcp link;
    events.attach(link);
    link.configureTcp(TcpPeer::address, peer.port(), 0, 1, 8192, 8192);
    ASSERT_TRUE(link.open()) << link.lastErrorText();
    peer.acceptor.accept(peer.connection);
    std::atomic<std::size_t> drained{0};
    std::thread drain([&] {
        std::vector<std::uint8_t> sink(1 << 16);
        boost::system::error_code error;
        while (!error) drained += peer.connection.read_some(boost::asio::buffer(sink), error);
    });
    const ByteList big(16 << 20, 0x5A);
    bool written = true;
    const bool inTime = returnsWithin(
        10s, [&] { written = link.write(big); }, [&] { peer.connection.close(); });
    const std::string last = events.events().back();
    link.close();  // the peer reads the end
    drain.join();
    ASSERT_TRUE(inTime) << "the write went on past its time-out";
    EXPECT_FALSE(written) << "16 MiB in a millisecond";
    EXPECT_EQ(last.rfind("error: Write timed out: ", 0), 0u) << last;
    EXPECT_NE(last.find(" of 16777216 bytes sent"), std::string::npos) << last;
}
