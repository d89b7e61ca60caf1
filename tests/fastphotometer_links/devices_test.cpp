// The byte devices: the COM port on a pseudo-terminal, the FTDI device on
// the fake D2XX library (bridged to a pseudo-terminal), and the base class.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "links/ftdi_device.h"
#include "links/serial_port.h"
#include "platform/serial_port.h"
#include "port_dir.h"
#include "tests/support/fake_ftd2xx.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"

using namespace testsupport;
using namespace std::chrono_literals;
using linktest::PortDir;
using Lines = std::vector<std::string>;

namespace {

// A zero or negative size, such as a failed read's -1, gives an empty string instead of a huge
// size_t length.
std::string text(const std::uint8_t* data, int size) {
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size > 0 ? size : 0));
}

}  // namespace

// ---- the base class and the tables -------------------------------------------

TEST(SerialDevice, EveryOperationOfTheBaseFailsWithItsText) {
    // Each case pairs a base-class operation with the failure value it returns and the text it
    // leaves. False shows as 0 and a failed count as -1.
    struct Case {
        const char* operation;
        std::function<int(SerialDevice&)> call;
        int result;
        const char* text;
    };
    char buffer[4] = {};
    std::uint8_t bytes[4] = {};
    const Case cases[] = {
        {"close", [](SerialDevice& d) { return int(d.close()); }, 0,
         "SerialDevice::close() - virtual device cannot be closed"},
        {"flush", [](SerialDevice& d) { return int(d.flush()); }, 0,
         "SerialDevice::flush() - virtual device cannot be flushed"},
        {"setFlowControl", [](SerialDevice& d) { return int(d.setFlowControl(2, true)); }, 0,
         "SerialDevice::setFlowControl() - virtual device cannot set flow control"},
        {"setTimeouts", [](SerialDevice& d) { return int(d.setTimeouts(0, 100)); }, 0,
         "SerialDevice::setTimeouts() - virtual device cannot be setup"},
        {"setup", [](SerialDevice& d) { return int(d.setup(1024, 4096)); }, 0,
         "SerialDevice::setup() - virtual device cannot be setup"},
        {"read", [&](SerialDevice& d) { return d.read(buffer, 4); }, -1,
         "SerialDevice::read() - virtual device cannot be read"},
        {"read bytes", [&](SerialDevice& d) { return d.read(bytes, 4); }, -1,
         "SerialDevice::read() - virtual device cannot be read"},
        {"write", [&](SerialDevice& d) { return d.write(buffer, 4); }, -1,
         "SerialDevice::write() - virtual device cannot be written"},
        {"write bytes", [&](SerialDevice& d) { return d.write(bytes, 4); }, -1,
         "SerialDevice::write() - virtual device cannot be written"},
        {"status", [](SerialDevice& d) { return d.status(); }, -1,
         "SerialDevice::status() - virtual device does not have status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // A fresh device is used for each case, so lastError can only come from that one call.
        SerialDevice device;
        EXPECT_EQ(c.call(device), c.result);
        EXPECT_EQ(device.lastError(), c.text);
        EXPECT_FALSE(device.isOpen());
    }
}

TEST(SerialDevice, ValidBaudRates) {
    // Each accepted rate comes back unchanged.
    for (int rate :
         {1200, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 300000, 460800, 921600, 1382400, 1800000, 1843200})
        EXPECT_EQ(validBaudRate(rate), rate);
    // There is no rounding to a nearby rate. Zero, negatives, rates between the listed ones such
    // as 2400, and one above the top rate all give 0.
    for (int rate : {0, -9600, 2400, 14400, 250000, 3000000, 1843201}) EXPECT_EQ(validBaudRate(rate), 0) << rate;
}

TEST(FtdiDevice, StatusTexts) {
    const char* texts[] = {"OK",
                           "Invalid handle",
                           "Device not found",
                           "Device not opened",
                           "IO error",
                           "Insufficient resources",
                           "Invalid parameter",
                           "Invalid baud rate",
                           "Device not opened for erase",
                           "Device not opened for write",
                           "Failed to write device",
                           "EEPROM read failed",
                           "EEPROM write failed",
                           "EEPROM erase failed",
                           "EEPROM not present",
                           "EEPROM not programmed",
                           "Invalid args",
                           "Not supported",
                           "Other error"};
    // Codes 0 to 18 index the table in order. Anything from 19 up, including the largest unsigned
    // value, gets the fallback text.
    for (unsigned code = 0; code < 19; ++code) EXPECT_EQ(ftdiStatusText(code), texts[code]) << code;
    EXPECT_EQ(ftdiStatusText(19), "Unknown status value");
    EXPECT_EQ(ftdiStatusText(0xFFFFFFFFu), "Unknown status value");
}

// ---- the COM port ------------------------------------------------------------

class ComPort : public ::testing::Test {
protected:
    // PortDir maps COM number 3 to the pty's path. The peer is declared before the directory and
    // the port, so its path exists when added. Because members are destroyed in reverse order, the
    // port goes before the pty it uses.
    ComPort() { dir.add(3, peer.path()); }
    PtyPeer peer;
    PortDir dir;
    SerialPort port;
};

TEST_F(ComPort, OpensWithTheSettingsAsked) {
    // The arguments are COM number, rate, parity, byte size, stop bits and access mode. Access
    // mode 2 both reads and writes in the tests below.
    ASSERT_TRUE(port.open(3, 3000000, ParityEven, ByteSize7, StopBitsTwo, 2)) << port.lastError();
    EXPECT_TRUE(port.isOpen());
    platform::SerialLine line = peer.lineSettings();
    // A pseudo-terminal keeps 8 data bits and no parity whatever it is
    // asked; the rate and the stop bits show.
    EXPECT_EQ(line.baudRate, 3000000u);
    EXPECT_EQ(line.stopBits, platform::StopBits::two);
    // Opening again closes first: the exclusive hold does not refuse itself.
    ASSERT_TRUE(port.open(3, 115200, ParityOdd, ByteSize5, StopBitsOne, 2)) << port.lastError();
    line = peer.lineSettings();
    EXPECT_EQ(line.baudRate, 115200u) << "the COM port takes byte sizes 0 and 1";
    EXPECT_EQ(line.stopBits, platform::StopBits::one);
    // setup succeeds on an open COM port. The buffer sizes are not visible on a pty.
    EXPECT_TRUE(port.setup(1024, 4096));
    EXPECT_TRUE(port.close());
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.close()) << "closing a closed port does nothing";
}

TEST_F(ComPort, RefusesBadConstantsAndLeavesThePortClosed) {
    struct Case {
        int parity, byteSize, stopBits;
        const char* text;
    };
    // Each value lies just outside its accepted range. Parity and byte size are refused at 3 and
    // -1, and at 4 and -1, respectively. Stop bits are refused at 2.
    for (const Case& c : {Case{3, 3, 0, "Unknown parity constant"}, Case{-1, 3, 0, "Unknown parity constant"},
                          Case{0, 4, 0, "Unknown byte size constant"}, Case{0, -1, 0, "Unknown byte size constant"},
                          Case{0, 3, 2, "Unknown stop bits constant"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(port.open(3, 115200, c.parity, c.byteSize, c.stopBits, 2));
        EXPECT_EQ(port.lastError(), c.text);
        EXPECT_FALSE(port.isOpen());
    }
    // The port was given up each time: it opens again.
    EXPECT_TRUE(port.open(3, 115200, 0, 3, 0, 2)) << port.lastError();
}

TEST_F(ComPort, AccessModes) {
    // The text is set beforehand so it can show that mode 3 fails without overwriting it.
    port.setLastError("before");
    EXPECT_FALSE(port.open(3, 115200, 0, 3, 0, 3));
    EXPECT_EQ(port.lastError(), "before") << "an unknown access mode fails without a text";
    EXPECT_FALSE(port.isOpen());
    // Access mode 1 opens for writing only and mode 0 for reading only.
    ASSERT_TRUE(port.open(3, 115200, 0, 3, 0, 1)) << port.lastError();  // write only
    EXPECT_EQ(port.write("w", 1), 1);
    EXPECT_TRUE(peer.waitReceived(1));
    EXPECT_EQ(port.read(reinterpret_cast<std::uint8_t*>(&peer), 1), -1) << "a write-only port does not read";
    // Reopening with mode 0 first releases the write-only hold, which is why the open succeeds.
    ASSERT_TRUE(port.open(3, 115200, 0, 3, 0, 0)) << port.lastError();  // read only
    EXPECT_TRUE(peer.send("r"));
    // The read time-out is 0 and the read returns at once, so the byte needs time to cross the pty
    // first.
    std::this_thread::sleep_for(20ms);
    std::uint8_t byte = 0;
    EXPECT_EQ(port.read(&byte, 1), 1);
    EXPECT_EQ(byte, 'r');
}

TEST_F(ComPort, MissingPortKeepsTheWindowsName) {
    // COM 4 is mapped to a path that does not exist. The error text names the port in Windows
    // device form, which reads \\.\COM4 once the C++ escapes are undone.
    dir.add(4, "/nonexistent/ttyUSB9");
    EXPECT_FALSE(port.open(4, 115200, 0, 3, 0, 2));
    EXPECT_EQ(port.lastError(), "Failed to open serial port \\\\.\\COM4");
    EXPECT_FALSE(port.isOpen());
}

TEST_F(ComPort, ClosedPortTexts) {
    char buffer[8] = {};
    EXPECT_EQ(port.read(buffer, 8), -1);
    EXPECT_EQ(port.lastError(), "Cannot read - com port is not open");
    // The text is cleared between calls, so each check sees what the call just made left behind.
    port.setLastError("");
    EXPECT_EQ(port.write(buffer, 8), -1);
    EXPECT_EQ(port.lastError(), "Cannot read - com port is not open");
    EXPECT_FALSE(port.setTimeouts(0, 100));
    EXPECT_EQ(port.lastError(), "Cannot set timeouts - com port is not open");
    EXPECT_FALSE(port.setup(1024, 4096));
    EXPECT_EQ(port.lastError(), "Cannot setup - com port is not open");
    port.setLastError("");
    EXPECT_FALSE(port.setFlowControl(0, true));
    EXPECT_EQ(port.lastError(), "Cannot setup - com port is not open");
    // flush and close fail on a closed port without touching the text, while status sets its own.
    port.setLastError("kept");
    EXPECT_FALSE(port.flush());
    EXPECT_FALSE(port.close());
    EXPECT_EQ(port.lastError(), "kept");
    EXPECT_EQ(port.status(), -1);
    EXPECT_EQ(port.lastError(), "GetCommModemStatus operation failed");
}

TEST_F(ComPort, ReadTimeOuts) {
    // After open the read time-out is 0.
    ASSERT_TRUE(port.open(3, 3000000, 0, 3, 0, 2)) << port.lastError();
    std::uint8_t buffer[64];
    // Time-out 0: at once, with what has arrived.
    auto start = Clock::now();
    EXPECT_EQ(port.read(buffer, 64), 0);
    EXPECT_LT(Clock::now() - start, 50ms);
    ASSERT_TRUE(peer.send("abc"));
    // The peer's bytes need a moment to arrive, because a time-out-0 read returns only what is
    // already there.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(port.read(buffer, 64), 3);
    EXPECT_EQ(text(buffer, 3), "abc");
    // Time-out n: waits up to n ms for the full size.
    ASSERT_TRUE(port.setTimeouts(150, 100));
    ASSERT_TRUE(peer.send("defg"));
    start = Clock::now();
    // Only 4 of the 64 bytes arrive, so the read waits out the 150 ms and then returns the 4.
    EXPECT_EQ(port.read(buffer, 64), 4);
    EXPECT_GE(Clock::now() - start, 140ms);
    ASSERT_TRUE(peer.send("0123456789"));
    start = Clock::now();
    // Asking for exactly the 10 bytes sent returns as soon as they are there.
    EXPECT_EQ(port.read(buffer, 10), 10);
    EXPECT_LT(Clock::now() - start, 140ms) << "the full size ends the wait";
    EXPECT_EQ(text(buffer, 10), "0123456789");
}

TEST_F(ComPort, HungUpLineIsAReadFailure) {
    // The hang-up reads as a failure both for an immediate read and for one that waits. COM
    // numbers 10 and 110 keep the two passes' directory entries apart.
    for (int readMs : {0, 100}) {
        SCOPED_TRACE(readMs);
        PtyPeer gone;
        dir.add(10 + readMs, gone.path());
        ASSERT_TRUE(port.open(10 + readMs, 115200, 0, 3, 0, 2)) << port.lastError();
        ASSERT_TRUE(port.setTimeouts(readMs, 100));
        gone.hangUp();
        std::uint8_t buffer[8];
        EXPECT_EQ(port.read(buffer, 8), -1);
        EXPECT_EQ(port.lastError(), "ReadFile operation failed");
        EXPECT_EQ(port.write(buffer, 8), -1);
        EXPECT_EQ(port.lastError(), "WriteFile operation failed");
        EXPECT_TRUE(port.close());
    }
}

TEST_F(ComPort, WriteSendsAllOrWhatWentOutBeforeTheTimeOut) {
    ASSERT_TRUE(port.open(3, 3000000, 0, 3, 0, 2)) << port.lastError();
    // 4103 bytes is the size of one calibration data frame. The whole frame goes out in one write.
    const std::string request = countingBytes(0, 4103);
    EXPECT_EQ(port.write(request.data(), 4103), 4103);
    ASSERT_TRUE(peer.waitReceived(4103));
    EXPECT_EQ(peer.received(), request);
    // A peer that stops reading: the pty fills up, and the write gives up
    // after its time-out with the count that went out.
    PtyPeer stalled;
    stalled.hangUp();
    // COM 5 is pointed at a pty from openPeerPty whose other end nothing reads. Once its buffer is
    // full, further writes cannot go out.
    PtyEnds ends = openPeerPty();
    dir.add(5, ends.path);
    ASSERT_TRUE(port.open(5, 3000000, 0, 3, 0, 2)) << port.lastError();
    ASSERT_TRUE(port.setTimeouts(0, 50));
    // 1 MiB is far more than the pty takes in unread, so the write must stop short.
    const std::string big(1 << 20, 'x');
    const auto start = Clock::now();
    const int written = port.write(big.data(), static_cast<int>(big.size()));
    EXPECT_GE(Clock::now() - start, 45ms);
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<int>(big.size()));
    port.close();
    closePeerPty(ends);
}

TEST_F(ComPort, FlushDropsWhatHasArrived) {
    ASSERT_TRUE(port.open(3, 115200, 0, 3, 0, 2)) << port.lastError();
    // The bytes arrive before the flush and are then discarded. The read with time-out 0 that
    // follows finds nothing.
    ASSERT_TRUE(peer.send("stale"));
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(port.flush());
    std::uint8_t buffer[8];
    EXPECT_EQ(port.read(buffer, 8), 0);
}

// What each mode leaves in the line's flags, after a mode that had XON/XOFF
// on input on or off. A pseudo-terminal keeps these flags but has no modem
// lines, so what the modes do to DTR and RTS does not show here.
TEST_F(ComPort, FlowControlModes) {
    // Mode 2 turns RTS/CTS on and XON/XOFF on output off, and keeps input XON/XOFF as it was. Mode
    // 1 turns both XON/XOFF flags on and RTS/CTS off. Mode 0 turns everything off, and an unknown
    // mode such as 7 does the same.
    ASSERT_TRUE(port.open(3, 115200, 0, 3, 0, 2)) << port.lastError();
    using platform::FlowControl;
    struct Case {
        int before;  // set first: 1 turns XON/XOFF on input on, 0 and 2 off
        int mode;
        bool dtrRtsOn;
        FlowControl flow;
        bool rtsCts, xonOutput, xonInput;
    };
    const Case cases[] = {
        {0, 2, true, FlowControl::hardware, true, false, false},
        {1, 2, false, FlowControl::hardware, true, false, true},  // input XON/XOFF as it was
        {0, 1, true, FlowControl::software, false, true, true},
        {2, 1, false, FlowControl::software, false, true, true},
        {1, 0, true, FlowControl::none, false, false, false},
        {2, 0, false, FlowControl::none, false, false, false},
        {1, 7, true, FlowControl::none, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " after " + std::to_string(c.before));
        // The mode is set first with DTR/RTS off so the case begins from a known input XON/XOFF
        // state.
        ASSERT_TRUE(port.setFlowControl(c.before, false)) << port.lastError();
        EXPECT_TRUE(port.setFlowControl(c.mode, c.dtrRtsOn)) << port.lastError();
        EXPECT_EQ(peer.lineSettings().flowControl, c.flow);
        termios line{};
        // The flags are read straight from the slave's termios. This checks each bit individually,
        // beyond the lineSettings summary.
        ASSERT_EQ(tcgetattr(peer.slave(), &line), 0);
        EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, c.rtsCts);
        EXPECT_EQ((line.c_iflag & IXON) != 0, c.xonOutput);
        EXPECT_EQ((line.c_iflag & IXOFF) != 0, c.xonInput);
    }
    EXPECT_EQ(port.status(), -1) << "a pseudo-terminal has no modem lines";
}

// ---- the FTDI device on the fake D2XX library --------------------------------

class Ftdi : public ::testing::Test {
protected:
    // The fake library has two devices. FT1234, described as "Fast Photometer", is bridged to the
    // pty. FT5678 points at a path that does not exist. openDevice's openBy 0 opens by serial
    // number and 1 by description.
    Ftdi() : fake(OXA_FAKE_FTD2XX) {
        fake.setDevices({{"FT1234", "Fast Photometer", peer.path()}, {"FT5678", "Other", "/nonexistent"}});
    }
    bool openDevice(int openBy = 0, const char* id = "FT1234") {
        return device.open(id, 3000000, ParityNone, ByteSize8, StopBitsOne, openBy);
    }
    PtyPeer peer;
    FakeD2xx fake;
    FtdiDevice device;
};

TEST_F(Ftdi, OpenAndCloseCalls) {
    ASSERT_TRUE(openDevice()) << device.lastError();
    EXPECT_TRUE(device.isOpen());
    // The open sequence is open, rate, data characteristics, time-outs of 0 ms read and 100 ms
    // write, then DTR raised. The characteristics follow D2XX order: word length, stop bits,
    // parity. Here that is 8 bits, one stop bit and no parity.
    EXPECT_EQ(fake.calls(), (Lines{"FT_OpenEx FT1234 1", "FT_SetBaudRate 3000000", "FT_SetDataCharacteristics 8 0 0",
                                   "FT_SetTimeouts 0 100", "FT_SetDtr"}));
    // reset clears the call log, so the next check sees only the close.
    fake.reset();
    EXPECT_TRUE(device.close());
    EXPECT_FALSE(device.close()) << "closing a closed device does nothing";
    // Closing lowers DTR before closing the handle.
    EXPECT_EQ(fake.calls(), (Lines{"FT_ClrDtr", "FT_Close"}));
    EXPECT_EQ(fake.openHandles(), 0);

    fake.reset();
    ASSERT_TRUE(device.open("Fast Photometer", 115200, ParityOdd, ByteSize7, StopBitsTwo, 1)) << device.lastError();
    // Opening by description passes flag 2 to FT_OpenEx, whereas the serial number passes 1. Odd
    // parity and two stop bits appear as 1 and 2 in the characteristics.
    EXPECT_EQ(fake.calls(), (Lines{"FT_OpenEx Fast Photometer 2", "FT_SetBaudRate 115200",
                                   "FT_SetDataCharacteristics 7 2 1", "FT_SetTimeouts 0 100", "FT_SetDtr"}));
    // A second open is refused while the first stays open on its handle.
    EXPECT_FALSE(openDevice());
    EXPECT_EQ(device.lastError(), "USB device is already open.");
    EXPECT_TRUE(device.isOpen());
}

TEST_F(Ftdi, FailingStepsCloseTheDevice) {
    struct Case {
        const char* function;
        unsigned status;
        std::string text;
    };
    // The status numbers go through ftdiStatusText. For example, 7 becomes "Invalid baud rate"
    // after the function's prefix. Whichever step fails, the device ends up closed with no handle
    // left open in the fake.
    const Case cases[] = {
        {"FT_OpenEx", 3, "Failed to open usb device FT1234 Device not opened"},
        {"FT_SetBaudRate", 7, "FT_SetBaudRate failed. Error Invalid baud rate"},
        {"FT_SetDataCharacteristics", 6, "FT_SetDataCharacteristic failed. Error Invalid parameter"},
        {"FT_SetTimeouts", 4, "FT_SetTimeouts failed. Error IO error"},
        {"FT_SetDtr", 18, "FT_SetDtr failed. Error Other error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        fake.reset();
        fake.setStatus(c.function, c.status);
        EXPECT_FALSE(openDevice());
        EXPECT_EQ(device.lastError(), c.text);
        EXPECT_FALSE(device.isOpen());
        EXPECT_EQ(fake.openHandles(), 0);
    }
    fake.reset();
    // An unknown serial number and a known device whose path is missing both report "Device not
    // found".
    EXPECT_FALSE(openDevice(0, "NOSUCH"));
    EXPECT_EQ(device.lastError(), "Failed to open usb device NOSUCH Device not found");
    EXPECT_FALSE(openDevice(0, "FT5678"));
    EXPECT_EQ(device.lastError(), "Failed to open usb device FT5678 Device not found");
    EXPECT_FALSE(openDevice(2));
    EXPECT_EQ(device.lastError(), "Unknown open type");
    // A close that fails leaves the device open.
    ASSERT_TRUE(openDevice()) << device.lastError();
    // A failed FT_Close leaves the device open, so a later close can still succeed.
    fake.setStatus("FT_Close", 4);
    EXPECT_FALSE(device.close());
    EXPECT_EQ(device.lastError(), "FT_Close failed. Error IO error");
    EXPECT_TRUE(device.isOpen());
    fake.setStatus("FT_Close", 0);
    EXPECT_TRUE(device.close());
}

TEST_F(Ftdi, BadConstants) {
    struct Case {
        int parity, byteSize, stopBits;
        const char* text;
    };
    // The FTDI device accepts only byte sizes 2 and 3, narrower than the COM port's 0 to 3. Every
    // refusal comes before any handle is opened.
    for (const Case& c : {Case{0, 0, 0, "Unknown byte size constant"}, Case{0, 1, 0, "Unknown byte size constant"},
                          Case{0, 4, 0, "Unknown byte size constant"}, Case{3, 3, 0, "Unknown parity constant"},
                          Case{0, 3, 2, "Unknown stop bits constant"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(device.open("FT1234", 115200, c.parity, c.byteSize, c.stopBits, 0));
        EXPECT_EQ(device.lastError(), c.text);
        EXPECT_FALSE(device.isOpen());
        EXPECT_EQ(fake.openHandles(), 0);
    }
}

TEST_F(Ftdi, ClosedDeviceTexts) {
    // Each call on a closed device fails with its own text and reaches the library not at all. The
    // exception is status, which returns 0 rather than the COM port's -1. setFlowControl gives the
    // base class's text.
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(device.read(buffer, 4), -1);
    EXPECT_EQ(device.lastError(), "Cannot read from closed usb device!");
    EXPECT_EQ(device.write(buffer, 4), -1);
    EXPECT_EQ(device.lastError(), "Cannot write to closed usb device!");
    EXPECT_FALSE(device.setTimeouts(0, 100));
    EXPECT_EQ(device.lastError(), "Cannot set timeouts for closed usb device!");
    EXPECT_FALSE(device.setup(1024, 4096));
    EXPECT_EQ(device.lastError(), "Cannot setup closed usb device!");
    EXPECT_FALSE(device.flush());
    EXPECT_EQ(device.lastError(), "Cannot flush closed usb device!");
    EXPECT_FALSE(device.setFlowControl(0, true));
    EXPECT_EQ(device.lastError(), "SerialDevice::setFlowControl() - virtual device cannot set flow control");
    EXPECT_EQ(device.status(), 0);
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(Ftdi, PollsBeforeReadingWithTimeOutZero) {
    ASSERT_TRUE(openDevice()) << device.lastError();
    fake.reset();
    std::uint8_t buffer[64];
    // With read time-out 0 the queue is polled first. An empty queue returns 0 without calling
    // FT_Read, and 5 queued bytes are read as exactly 5.
    EXPECT_EQ(device.read(buffer, 64), 0);
    EXPECT_EQ(fake.calls(), Lines{"FT_GetStatus"}) << "an empty queue is not read";
    ASSERT_TRUE(peer.send("hello"));
    std::this_thread::sleep_for(20ms);
    fake.reset();
    EXPECT_EQ(device.read(buffer, 64), 5);
    EXPECT_EQ(text(buffer, 5), "hello");
    EXPECT_EQ(fake.calls(), (Lines{"FT_GetStatus", "FT_Read 5"}));
    // With a read time-out the read asks for the full size and waits.
    ASSERT_TRUE(device.setTimeouts(30, 100));
    ASSERT_TRUE(peer.send("abc"));
    fake.reset();
    EXPECT_EQ(device.read(buffer, 64), 3);
    EXPECT_EQ(fake.calls(), Lines{"FT_Read 64"});
    fake.setStatus("FT_Read", 4);
    EXPECT_EQ(device.read(buffer, 64), -1);
    EXPECT_EQ(device.lastError(), "FT_Read failed!");
    // The time-out is set back to 0 so the read polls again, which lets the FT_GetStatus failure
    // show.
    ASSERT_TRUE(device.setTimeouts(0, 100));
    fake.setStatus("FT_GetStatus", 4);
    EXPECT_EQ(device.read(buffer, 64), -1);
    EXPECT_EQ(device.lastError(), "FT_GetStatus failed!");
}

TEST_F(Ftdi, WritesSetupAndFlush) {
    ASSERT_TRUE(openDevice()) << device.lastError();
    fake.reset();
    EXPECT_EQ(device.write("\x55\xAA", 2), 2);
    EXPECT_TRUE(peer.waitReceived(2));
    EXPECT_EQ(peer.received(), "\x55\xAA");
    // The fake accepts only 3 bytes of the 6. The write reports that count rather than failing.
    fake.capWrite(3);
    EXPECT_EQ(device.write("abcdef", 6), 3) << "the count that went out";
    fake.setStatus("FT_Write", 10);
    EXPECT_EQ(device.write("x", 1), -1);
    EXPECT_EQ(device.lastError(), "FT_Write failed!");
    // setup goes through FT_SetUSBParameters, and a failure in that call fails setup.
    EXPECT_TRUE(device.setup(1024, 4096));
    fake.setStatus("FT_SetUSBParameters", 6);
    EXPECT_FALSE(device.setup(1024, 4096));
    EXPECT_EQ(device.lastError(), "FT_SetUSBParameters failed. Error Invalid parameter");
    fake.reset();
    EXPECT_TRUE(device.flush());
    fake.setStatus("FT_Purge", 4);
    EXPECT_FALSE(device.flush());
    EXPECT_EQ(device.lastError(), "FT_Purge failed!");
    // Purge mask 3 is receive plus transmit in D2XX. The input task is restarted even when the
    // purge fails, so both flushes show all three calls.
    EXPECT_EQ(fake.calls(), (Lines{"FT_StopInTask", "FT_Purge 3", "FT_RestartInTask", "FT_StopInTask", "FT_Purge 3",
                                   "FT_RestartInTask"}));
}

// ---- binding the library: each test in a process of its own ------------------

TEST(FtdiBinding, WithoutTheLibraryEverythingFailsAtOnceAndComPortsWork) {
    // The variable points at a library that cannot load. Every FtdiDevice call then fails without
    // changing lastError. status returns -1 here, where a closed device on a loaded library
    // returns 0.
    setenv("OXA_FTD2XX_LIBRARY", "/nonexistent/libftd2xx.so", 1);
    FtdiDevice device;
    device.setLastError("untouched");
    std::uint8_t buffer[4] = {};
    EXPECT_FALSE(FtdiDevice::enableUsb());
    EXPECT_EQ(FtdiDevice::usbError(), "FtdiDevice::enableUsb() - can't load ftd2xx library.");
    EXPECT_FALSE(device.open("FT1234", 115200, 0, 3, 0, 0));
    EXPECT_FALSE(device.close());
    EXPECT_FALSE(device.setTimeouts(0, 100));
    EXPECT_FALSE(device.setup(1024, 4096));
    EXPECT_FALSE(device.flush());
    EXPECT_EQ(device.read(buffer, 4), -1);
    EXPECT_EQ(device.write(buffer, 4), -1);
    EXPECT_EQ(device.status(), -1);
    EXPECT_EQ(device.lastError(), "untouched");

    // The COM port does not use the D2XX library, so it still opens and writes.
    PtyPeer peer;
    PortDir dir;
    dir.add(3, peer.path());
    SerialPort port;
    ASSERT_TRUE(port.open(3, 3000000, 0, 3, 0, 2)) << port.lastError();
    EXPECT_EQ(port.write("ok", 2), 2);
    EXPECT_TRUE(peer.waitReceived(2));
}

// Each fake library lacks one export, and only the two version queries are optional. FT_OpenEx's
// text names it directly, while every other name is prefixed with "func_".
TEST(FtdiBinding, EachMissingNameHasItsText) {
    const char* const names[] = {"FT_OpenEx",
                                 "FT_SetDataCharacteristics",
                                 "FT_SetBaudRate",
                                 "FT_SetTimeouts",
                                 "FT_Close",
                                 "FT_SetUSBParameters",
                                 "FT_StopInTask",
                                 "FT_Purge",
                                 "FT_RestartInTask",
                                 "FT_GetStatus",
                                 "FT_Read",
                                 "FT_Write",
                                 "FT_ListDevices",
                                 "FT_GetLibraryVersion",
                                 "FT_GetDriverVersion",
                                 "FT_SetDtr",
                                 "FT_ClrDtr",
                                 "FT_GetComPortNumber"};
    // Each name is copied into a std::string so that == compares text rather than pointers.
    for (const std::string name : names) {
        SCOPED_TRACE(name);
        const std::string library = std::string(OXA_FAKE_FTD2XX_DIR) + "/oxa_fake_ftd2xx_without_" + name + ".so";
        setenv("OXA_FTD2XX_LIBRARY", library.c_str(), 1);
        const bool optional = name == "FT_GetLibraryVersion" || name == "FT_GetDriverVersion";
        EXPECT_EQ(FtdiDevice::enableUsb(), optional);
        const std::string expected =
            name == "FT_OpenEx" ? "FtdiDevice::enableUsb() - can't get proc address for FT_OpenEx function."
                                : "FtdiDevice::enableUsb() - can't get proc address for func_" + name + " function.";
        EXPECT_EQ(FtdiDevice::usbError(), expected);
        // Unbinding after each library makes the next enableUsb load the next variant instead of
        // keeping the one already bound.
        FtdiDevice::disableUsb();
    }
}

// This library lacks FT_GetDriverVersion, yet opening and writing still go through it.
TEST(FtdiBinding, OptionalNamesMissingStillDrivesTheDevice) {
    PtyPeer peer;
    const std::string library = std::string(OXA_FAKE_FTD2XX_DIR) + "/oxa_fake_ftd2xx_without_FT_GetDriverVersion.so";
    FakeD2xx fake(library);
    fake.setDevices({{"FT1234", "Fast Photometer", peer.path()}});
    FtdiDevice device;
    ASSERT_TRUE(device.open("FT1234", 3000000, 0, 3, 0, 0)) << device.lastError();
    EXPECT_EQ(device.write("x", 1), 1);
    EXPECT_TRUE(peer.waitReceived(1));
}

TEST(FtdiBinding, NeverLoadsALibraryPlantedInTheWorkingDirectory) {
    oxtest::ScratchDir dir;
    // The fake is copied into the working directory under the library's usual file name, with no
    // variable naming a library.
    std::filesystem::copy_file(OXA_FAKE_FTD2XX, dir.path() + "/libftd2xx.so");
    unsetenv("OXA_FTD2XX_LIBRARY");
    const std::string log = dir.path() + "/calls.log";
    setenv("OXA_FAKE_FTD2XX_LOG", log.c_str(), 1);
    setenv("OXA_FAKE_FTD2XX_DEVICES", "FT1234|Fast Photometer|/dev/null", 1);
    FtdiDevice device;
    EXPECT_FALSE(device.open("FT1234", 115200, 0, 3, 0, 0));
    // A library installed on the system can still bind, so the text is checked only when binding
    // fails.
    if (!FtdiDevice::enableUsb()) {
        EXPECT_EQ(FtdiDevice::usbError(), "FtdiDevice::enableUsb() - can't load ftd2xx library.");
    }
    EXPECT_FALSE(dir.exists("calls.log")) << "the library in the working directory ran";
    unsetenv("OXA_FAKE_FTD2XX_LOG");
    unsetenv("OXA_FAKE_FTD2XX_DEVICES");
}

TEST(FtdiBinding, RetriesAfterAFailure) {
    setenv("OXA_FTD2XX_LIBRARY", "/nonexistent/libftd2xx.so", 1);
    FtdiDevice device;
    // The first open fails because the named library cannot be loaded.
    EXPECT_FALSE(device.open("FT1234", 115200, 0, 3, 0, 0));
    PtyPeer peer;
    // The FakeD2xx constructor points OXA_FTD2XX_LIBRARY at itself, so the next open retries
    // binding and succeeds.
    FakeD2xx fake(OXA_FAKE_FTD2XX);  // names itself in OXA_FTD2XX_LIBRARY
    fake.setDevices({{"FT1234", "Fast Photometer", peer.path()}});
    ASSERT_TRUE(device.open("FT1234", 115200, 0, 3, 0, 0)) << device.lastError();
    // Bound now: the variable no longer matters.
    setenv("OXA_FTD2XX_LIBRARY", "/nonexistent/libftd2xx.so", 1);
    EXPECT_TRUE(device.close());
    EXPECT_TRUE(FtdiDevice::enableUsb());
}
