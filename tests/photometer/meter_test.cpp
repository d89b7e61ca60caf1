// The photometer meter linked directly, against the simulated photometer on
// a pseudo-terminal, with its waits shortened: records, busy readings,
// callbacks, configuration frames, the EEPROM, communication errors and the
// release of a meter that others still wait on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "photometer/photo_meter.h"
#include "platform/serial_port.h"
#include "tests/photometer/meter_support.h"
#include "tests/sim/photometer/photometer_simulator.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/photometer/meter_frames.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"

using namespace std::chrono_literals;
using corvane::PhotoMeter;
using corvane::PhotoMeterTiming;
using oxtest::FakeSysfs;
using oxtest::OutputCapture;
using oxtest::ScopedEnvironment;
using photometertest::CallbackLog;
using photometertest::countLines;
using photometertest::finishes;
using photometertest::MeasurementFrame;
using photometertest::pattern;
using photometertest::started;

namespace {

PhotoMeterTiming fast() {
    PhotoMeterTiming t;
    t.reconnect = 50ms;
    t.errorPause = 50ms;
    t.pageWritePause = 1ms;
    t.pagePatience = 150ms;
    t.pageRetries = 3;
    return t;
}

// For EEPROM reads that the simulated meter answers at once: a page
// patience that no busy machine outlasts. With a short one, an answer that
// comes late is asked for again, and the requests and traces counted below
// would count the machine's load. The short patience stays for the tests
// of the patience itself.
PhotoMeterTiming patient() {
    PhotoMeterTiming t = fast();
    t.pagePatience = oxtest::patientWait;
    return t;
}

// For reads that must wait out the patience for answers that never come:
// the product's own, which the answers that do come keep within on a busy
// machine (each lost answer costs one).
PhotoMeterTiming productPatience() {
    PhotoMeterTiming t = fast();
    t.pagePatience = PhotoMeterTiming{}.pagePatience;
    return t;
}

class PhotoMeterTest : public ::testing::Test {
protected:
    void SetUp() override { simulator.attach(peer); }
    void TearDown() override { close(); }

    void open(const std::string& name = "", PhotoMeterTiming timing = fast()) {
        meter = std::make_unique<PhotoMeter>(name.empty() ? peer.path() : name, timing);
    }
    void close() {
        if (!meter) return;
        meter->beginRelease();
        meter.reset();
    }
    void send(const std::string& bytes) { ASSERT_TRUE(peer.send(bytes)); }
    // Feeds `bytes` until the call finishes; when it does not, the meter's
    // waits are ended so that the call returns and the test can go on.
    template <class T>
    bool fed(const std::string& bytes, std::future<T>& call) {
        if (photometertest::feedUntilDone(peer, bytes, call)) return true;
        meter->beginRelease();
        return false;
    }

    struct ConfigCase {
        unsigned avg;
        int mode;
        int sentMode;
        int sentAvg;
    };
    // Configures the open meter with each case in turn, checks the frames the
    // meter received, closes it and returns what was printed meanwhile.
    std::string configure(const std::vector<ConfigCase>& cases) {
        OutputCapture out(1);
        for (const auto& c : cases) EXPECT_EQ(meter->config(c.avg, c.mode), 0);
        peer.settle();
        close();
        const std::string printed = out.take();
        const auto frames = simulator.configurations();
        EXPECT_EQ(frames.size(), cases.size());
        for (size_t i = 0; i < std::min(frames.size(), cases.size()); ++i) {
            EXPECT_EQ(frames[i].mode, cases[i].sentMode) << "case " << i;
            EXPECT_EQ(frames[i].avg, cases[i].sentAvg) << "case " << i;
        }
        return printed;
    }

    FakeSysfs sysfs;  // no USB ports: names are used as ports
    ScopedEnvironment root{"OXA_SYSFS_ROOT", sysfs.root()};
    sim::PhotometerSimulator simulator;  // outlives the peer that calls it
    testsupport::PtyPeer peer;
    CallbackLog log;  // outlives the meter that calls it
    std::unique_ptr<PhotoMeter> meter;
};

}  // namespace

TEST_F(PhotoMeterTest, OpensAt76800BaudAndMeasures) {
    open();
    const platform::SerialLine line = peer.lineSettings();
    EXPECT_EQ(line.baudRate, 76800u);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, platform::Parity::none);
    EXPECT_EQ(line.stopBits, platform::StopBits::one);
    EXPECT_EQ(line.flowControl, platform::FlowControl::none);

    auto measured = started([&] {
        Measurement m{};
        return std::make_pair(meter->measure(&m), m);
    });
    MeasurementFrame frame;
    frame.reading = 523456;
    frame.range = 1;
    frame.auxiliary = 9;
    ASSERT_TRUE(fed(frame.bytes(), measured));
    const auto [status, m] = measured.get();
    EXPECT_EQ(status, 0);
    EXPECT_DOUBLE_EQ(m.illuminance, 523.5);
    EXPECT_EQ(m.auxiliary, 9);
    EXPECT_STREQ(m.deviceSerial, peer.path().c_str());
    EXPECT_STREQ(m.unit, "lx");
}

TEST_F(PhotoMeterTest, BusyRecordsDoNotEndAMeasurement) {
    open();
    MeasurementFrame busy;
    busy.busy = 1;
    busy.reading = 1000;
    MeasurementFrame ready;
    ready.reading = 2000;
    for (int round = 0; round < 20; ++round) {
        auto measured = started([&] {
            Measurement m{};
            return std::make_pair(meter->measure(&m), m);
        });
        // All in one write: the ready record may be stored while the caller
        // is between two waits; it must still end the call.
        ASSERT_TRUE(fed(busy.bytes() + busy.bytes() + ready.bytes(), measured)) << "round " << round;
        const auto [status, m] = measured.get();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(m.busy, 0);
        EXPECT_DOUBLE_EQ(m.illuminance, 2.0);
    }
}

TEST_F(PhotoMeterTest, ARecordStoredBeforeTheCallDoesNotEndIt) {
    open();
    meter->register_callback(&CallbackLog::callback, &log);
    MeasurementFrame old;
    old.reading = 1000;
    send(old.bytes());
    ASSERT_TRUE(log.waitFor(1));
    auto measured = started([&] {
        Measurement m{};
        return std::make_pair(meter->measure(&m), m);
    });
    EXPECT_FALSE(finishes(measured, 200ms)) << "an old record ended the measurement";
    MeasurementFrame fresh;
    fresh.reading = 5000;
    ASSERT_TRUE(fed(fresh.bytes(), measured));
    EXPECT_DOUBLE_EQ(measured.get().second.illuminance, 5.0);
}

TEST_F(PhotoMeterTest, EveryFrameOfAReadIsDecodedAtOnce) {
    open();
    meter->register_callback(&CallbackLog::callback, &log);
    std::string joined;
    for (int i = 0; i < 5; ++i) {
        MeasurementFrame f;
        f.timestamp = i;
        joined += f.bytes();
    }
    // Five frames in one write, then nothing: none waits for later bytes.
    send(joined);
    ASSERT_TRUE(log.waitFor(5)) << log.flags().size() << " of 5 frames decoded";
    const auto records = log.records();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(records[i].timestamp, i);
}

TEST_F(PhotoMeterTest, SplitFramesGarbageAndCrcErrors) {
    open();
    meter->register_callback(&CallbackLog::callback, &log);
    OutputCapture errors(2);
    MeasurementFrame bad;
    bad.badCrc = true;
    const std::string good = MeasurementFrame().bytes();
    send(std::string("\x00\x9f", 2) + bad.bytes() + good.substr(0, 30));
    std::this_thread::sleep_for(50ms);
    send(good.substr(30));
    ASSERT_TRUE(log.waitFor(1));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log.flags(), std::vector<int>{0});
    EXPECT_EQ(errors.take(), "Consume 0\nConsume ffffff9f\n");
}

TEST_F(PhotoMeterTest, CallbacksWithUserDataAndNoneAfterANullOne) {
    open();
    CallbackLog& first = log;
    CallbackLog second;
    EXPECT_EQ(meter->register_callback(&CallbackLog::callback, &first), 0);
    send(MeasurementFrame().bytes());
    ASSERT_TRUE(first.waitFor(1));
    EXPECT_EQ(meter->register_callback(&CallbackLog::callback, &second), 0);
    send(MeasurementFrame().bytes());
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_EQ(meter->register_callback(nullptr, nullptr), 0);
    send(MeasurementFrame().bytes());
    // A measurement still comes; no callback is called for it.
    Measurement m{};
    auto measured = started([&] { return meter->measure(&m); });
    ASSERT_TRUE(fed(MeasurementFrame().bytes(), measured));
    close();
    EXPECT_EQ(first.flags(), std::vector<int>{0});
    EXPECT_EQ(second.flags(), std::vector<int>{0});
}

TEST_F(PhotoMeterTest, CommunicationErrorGivesAZeroRecordAndFlagOne) {
    open();
    meter->register_callback(&CallbackLog::callback, &log);
    OutputCapture out(1);
    auto measured = started([&] {
        Measurement m;
        std::memset(&m, 0x55, sizeof m);
        return std::make_pair(meter->measure(&m), m);
    });
    std::this_thread::sleep_for(20ms);
    peer.hangUp();
    ASSERT_TRUE(finishes(measured));
    const auto [status, m] = measured.get();
    EXPECT_EQ(status, 1);
    const Measurement zero{};
    EXPECT_EQ(std::memcmp(&m, &zero, sizeof m), 0);
    ASSERT_TRUE(log.waitFor(2));  // repeated while the port keeps failing
    for (int flag : log.flags()) EXPECT_EQ(flag, 1);
    EXPECT_EQ(std::memcmp(&log.records()[0], &zero, sizeof zero), 0);
    close();
    const std::string text = out.take();
    EXPECT_GE(countLines(text, "[trace]   Communication error - device not connected\n"), 1u);
    EXPECT_EQ(countLines(text, "[trace]   API thread end\n"), 1u);
}

TEST_F(PhotoMeterTest, ConfigurationFrames) {
    // An illuminance meter keeps its modes; averaging has floors of 4, and of
    // 2 from mode 10 on (compared as unsigned values).
    open();
    const std::string printed =
        configure({{1, 2, 2, 4}, {4, 2, 2, 4}, {9, 4, 4, 9}, {1, 12, 12, 2}, {3, 14, 14, 3}, {0x1FF, 1, 1, 0xFF}});
    EXPECT_NE(printed.find("[trace]   Config avg:1 mode: 2\n"), std::string::npos);
    EXPECT_NE(printed.find("[trace]   Config avg:511 mode: 1\n"), std::string::npos);
}

TEST_F(PhotoMeterTest, LuminanceMeterModes) {
    // A meter named with R482 found through its USB serial number.
    oxtest::FakeUsbDevice usb;
    usb.serial = "LUM-R482-01";
    sysfs.addUsbPort("ttyUSB0", "ftdi_sio", usb, peer.path());
    {
        OutputCapture quiet(1);
        open("R482");
    }
    const std::string printed = configure({{8, 3, 2, 8},
                                           {8, 4, 2, 8},
                                           {8, 5, 2, 8},
                                           {8, 13, 12, 8},
                                           {8, 14, 12, 8},
                                           {8, 15, 12, 8},
                                           {8, 8, 8, 8},
                                           {1, 12, 12, 2},
                                           {3, 2, 2, 4},
                                           {1, 4, 2, 4}});
    // The trace shows the values as asked.
    EXPECT_NE(printed.find("[trace]   Config avg:8 mode: 14\n"), std::string::npos);
}

TEST_F(PhotoMeterTest, ConfigWithoutAPortFails) {
    OutputCapture quiet(1);
    open("/nonexistent/photometer");
    EXPECT_EQ(meter->config(4, 2), 1);
}

TEST_F(PhotoMeterTest, EepromReadIsByteExact) {
    simulator.setEeprom(pattern(3));
    open("", patient());
    OutputCapture out(1);
    ASSERT_EQ(meter->read_eeprom(), 0);
    const auto image = pattern(3);
    EXPECT_EQ(std::memcmp(meter->eeprom(), image.data(), image.size()), 0);
    std::vector<int> expected(64);
    for (int i = 0; i < 64; ++i) expected[i] = i;
    EXPECT_EQ(simulator.pageRequests(), expected);
    close();
    const std::string text = out.take();
    EXPECT_EQ(countLines(text, "[trace]   PhotoMeter::read_eeproom\n"), 1u);
    EXPECT_EQ(countLines(text, "[trace]   KONIEC ODCZYTU EEPROM\n"), 1u);
    EXPECT_EQ(countLines(text, "[trace]   Page: "), 64u);
    // Page 1 is bytes 8..15 of the pattern, lower-case hex, no padding.
    std::ostringstream page1;
    page1 << "[trace]   Page: 1 : " << std::hex;
    for (int b = 8; b < 16; ++b) page1 << (b > 8 ? " " : "") << static_cast<unsigned>(image[b]);
    EXPECT_NE(text.find(page1.str() + "\n"), std::string::npos) << page1.str();
}

TEST_F(PhotoMeterTest, EepromReadWhileMeasurementsStream) {
    // Page answers arrive among measurement frames, often last in a read.
    simulator.setEeprom(pattern(9));
    open("", patient());
    meter->register_callback(&CallbackLog::callback, &log);
    sim::MeasurementStream stream(peer, MeasurementFrame(), 400);
    OutputCapture quiet(1);
    auto read = started([&] { return meter->read_eeprom(); });
    ASSERT_TRUE(finishes(read));
    EXPECT_EQ(read.get(), 0);
    stream.stop();
    EXPECT_EQ(std::memcmp(meter->eeprom(), pattern(9).data(), 512), 0);
    EXPECT_GT(log.flags().size(), 0u);
}

TEST_F(PhotoMeterTest, EepromPagesWithCrcErrorsAreAskedForAgainAtOnce) {
    simulator.setEeprom(pattern(1));
    open("", patient());
    OutputCapture quiet(1);
    simulator.corruptAnswers(2);  // pages 0 and 0 again: asked once more each
    ASSERT_EQ(meter->read_eeprom(), 0);
    EXPECT_EQ(std::memcmp(meter->eeprom(), pattern(1).data(), 512), 0);
    auto requests = simulator.pageRequests();
    ASSERT_EQ(requests.size(), 66u);
    EXPECT_EQ((std::vector<int>(requests.begin(), requests.begin() + 4)), (std::vector<int>{0, 0, 0, 1}));
}

TEST_F(PhotoMeterTest, EepromStrayPagesAndLostAnswers) {
    // A page the meter was not asked for is stored, but does not advance the
    // read; a lost answer is asked for again after the patience.
    open("", productPatience());
    OutputCapture quiet(1);
    simulator.setEeprom(pattern(2));
    simulator.answerWrongPage(1);
    simulator.dropAnswers(0);
    ASSERT_EQ(meter->read_eeprom(), 0);
    EXPECT_EQ(std::memcmp(meter->eeprom(), pattern(2).data(), 512), 0);
    simulator.setEeprom(pattern(4));
    simulator.dropAnswers(1);
    ASSERT_EQ(meter->read_eeprom(), 0);
    EXPECT_EQ(std::memcmp(meter->eeprom(), pattern(4).data(), 512), 0);
}

TEST_F(PhotoMeterTest, EepromReadThroughGarbage) {
    // Every page answer comes after a stray byte and a broken header.
    simulator.setEeprom(pattern(6));
    simulator.garbageBeforeAnswers(std::string("\x01\xa5\x70\x05", 4));
    open("", patient());
    OutputCapture quiet(1);
    OutputCapture errors(2);
    const int status = meter->read_eeprom();
    const std::string printed = errors.take();
    ASSERT_EQ(status, 0);
    EXPECT_EQ(std::memcmp(meter->eeprom(), pattern(6).data(), 512), 0);
    EXPECT_EQ(countLines(printed, "Consume 1\nWrong Magic\n"), 64u);
    EXPECT_EQ(simulator.pageRequests().size(), 64u);
}

TEST_F(PhotoMeterTest, EepromReadGivesUpOnASilentMeter) {
    open();
    simulator.setSilent(true);
    OutputCapture quiet(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(meter->read_eeprom(), 1);
    // The request and three re-requests, each given the patience.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4 * fast().pagePatience);
    const std::string request = photometertest::toString(corvane::pageRequestFrame(0));
    peer.waitReceived(4 * request.size());  // the last request may still be on its way
    peer.settle();
    EXPECT_EQ(peer.received(), request + request + request + request);
}

TEST_F(PhotoMeterTest, ALastPageBeforeTheWaitStillEndsTheRead) {
    // The meter answers at once; the whole read may be over before the
    // caller begins to wait. With a short patience a read that missed its
    // last page would still end, by asking again.
    open("", patient());
    OutputCapture quiet(1);
    for (int i = 0; i < 5; ++i) {
        auto read = started([&] { return meter->read_eeprom(); });
        ASSERT_TRUE(finishes(read)) << "round " << i;
        EXPECT_EQ(read.get(), 0);
    }
}

TEST_F(PhotoMeterTest, UnsolicitedPagesStartAReadingNobodyWaitsFor) {
    open();
    OutputCapture out(1);
    // Outside a read the meter waits for page 0: a page 0 starts the chain.
    // Nobody waits for the pages, so no patience runs out: each answer asks
    // for the next page, whenever it comes.
    send(photometertest::pageFrame(0, {1, 2, 3, 4, 5, 6, 7, 8}));
    peer.waitReceived(63 * 14);
    peer.settle();
    close();
    EXPECT_EQ(simulator.pageRequests().size(), 63u);
    EXPECT_EQ(countLines(out.take(), "[trace]   KONIEC ODCZYTU EEPROM\n"), 1u);
    // Pages outside 0..63 are not stored.
}

TEST_F(PhotoMeterTest, EepromWriteSendsEveryPage) {
    open();
    std::memcpy(meter->eeprom(), pattern(7).data(), 512);
    OutputCapture out(1);
    EXPECT_EQ(meter->write_eeprom(), 0);
    peer.waitReceived(64 * corvane::shortFrameSize);  // the last page may still be on its way
    peer.settle();
    std::vector<int> expected(64);
    for (int i = 0; i < 64; ++i) expected[i] = i;
    EXPECT_EQ(simulator.pageWrites(), expected);
    EXPECT_EQ(simulator.eeprom(), pattern(7));
    close();
    const std::string text = out.take();
    EXPECT_EQ(countLines(text, "[trace]   page:"), 64u);
    std::ostringstream page2;
    page2 << "[trace]   page:2 " << std::hex;
    for (int b = 16; b < 24; ++b) page2 << static_cast<unsigned>(pattern(7)[b]) << " ";
    EXPECT_NE(text.find(page2.str() + "\n"), std::string::npos) << page2.str();
}

TEST_F(PhotoMeterTest, EepromWriteGoesOnAfterAFailedPage) {
    PhotoMeterTiming timing = fast();
    timing.pageWritePause = 5ms;
    open("", timing);
    OutputCapture out(1);
    auto writing = started([&] { return meter->write_eeprom(); });
    // The meter goes away after ten pages: the write fails, every page is
    // still tried.
    ASSERT_TRUE(peer.waitReceived(10 * corvane::shortFrameSize));
    peer.hangUp();
    ASSERT_TRUE(finishes(writing));
    const int status = writing.get();
    close();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(countLines(out.take(), "[trace]   page:"), 64u);
}

TEST_F(PhotoMeterTest, EepromWriteWithoutAPortFails) {
    OutputCapture quiet(1);
    open("/nonexistent/photometer");
    EXPECT_EQ(meter->write_eeprom(), 1);
}

TEST_F(PhotoMeterTest, ReleaseEndsEveryWaitPromptly) {
    // The meter's port is open and silent: the API thread is in its read.
    open("", PhotoMeterTiming{});  // the product's own waits
    simulator.setSilent(true);
    meter->register_callback(&CallbackLog::callback, &log);
    OutputCapture quiet(1);
    // Each call counted in as the exports do, so that the release waits for
    // it to leave before the meter goes.
    auto counted = [&](auto operation) {
        return started([this, operation] {
            corvane::Meter::Call call(*meter);
            return call ? operation() : -1;
        });
    };
    auto measuring = counted([this] {
        Measurement m{};
        return meter->measure(&m);
    });
    auto reading = counted([this] { return meter->read_eeprom(); });
    auto writing = counted([this] { return meter->write_eeprom(); });
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    ASSERT_TRUE(finishes(measuring));
    ASSERT_TRUE(finishes(reading));
    ASSERT_TRUE(finishes(writing));
    EXPECT_EQ(measuring.get(), 1);
    EXPECT_EQ(reading.get(), 1);
    EXPECT_EQ(writing.get(), 1);
    // The ended read is no communication error.
    EXPECT_TRUE(log.flags().empty());
}

TEST_F(PhotoMeterTest, ReleaseDuringReconnectAndErrorPauses) {
    OutputCapture quiet(1);
    for (const std::string& name : {std::string("/nonexistent/photometer"), std::string()}) {
        open(name, PhotoMeterTiming{});
        if (name.empty()) {
            peer.hangUp();  // failing reads: 1 s pauses
            std::this_thread::sleep_for(50ms);
        }
        const auto start = std::chrono::steady_clock::now();
        close();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << name;
    }
}

TEST(PhotoMeterReconnect, ConnectsWhenThePortAppearsAfterTwoSeconds) {
    // The product's own 2 s between attempts.
    FakeSysfs sysfs;
    ScopedEnvironment root("OXA_SYSFS_ROOT", sysfs.root());
    oxtest::ScratchDir ports;
    ScopedEnvironment portDir("OXA_PORT_DIR", ports.path());
    sim::PhotometerSimulator simulator;
    testsupport::PtyPeer peer;
    simulator.attach(peer);
    OutputCapture out(1);
    PhotoMeter meter("COM7");
    const auto start = std::chrono::steady_clock::now();
    std::filesystem::create_symlink(peer.path(), ports.path() + "/COM7");
    auto measured = started([&] {
        Measurement m{};
        return meter.measure(&m);
    });
    // Frames until one gets through: the meter opens the port on its next attempt.
    while (!finishes(measured, 100ms)) {
        ASSERT_LT(std::chrono::steady_clock::now() - start, 5s);
        peer.send(MeasurementFrame().bytes());
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(measured.get(), 0);
    EXPECT_GE(took, 1900ms);
    meter.beginRelease();
    EXPECT_GE(countLines(out.take(), "Try to connect...\n"), 2u);
}
