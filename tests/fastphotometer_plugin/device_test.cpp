// The fast photometer's device class linked directly, with short engine
// timings, for the slow paths: downloads that never succeed, the ignore
// flag, uploads that fail, and the link the no-data wait is set on.
#include <cstring>
#include <memory>

#include "oxfastphotometer_driver.h"
#include "plugin_fixture.h"
#include "tests/support/fake_ftd2xx.h"

using namespace plugintest;
using oxtest::OutputCapture;
using oxtest::ScratchDir;

namespace {

// Re-exports the protected `engine` member through a using-declaration so the tests can ask it
// directly for isRunning, noDataWait and calibrationFactor; the constructor hands the Timing to
// the base class unchanged.
class TestDriver : public OXFastPhotometerDriver {
public:
    explicit TestDriver(const Timing& timing) : OXFastPhotometerDriver(timing) {}
    using OXFastPhotometerDriver::engine;
};

// Shrinks the engine's pauses so the slow paths finish quickly. Only the download retry pause
// comes from the caller: the first test passes 500 ms so it can measure the spacing between
// trials, and the others keep the 20 ms default.
OXFastPhotometerDriver::Timing quickTiming(std::chrono::milliseconds retryPause) {
    OXFastPhotometerDriver::Timing timing;
    timing.engine.commandPause = 20ms;
    timing.engine.flashWait = 100ms;
    timing.engine.collectionFloor = 5000ms;  // samples that come end the wait; late ones still arrive in time
    timing.downloadRetryPause = retryPause;
    timing.uploadSettle = 20ms;
    return timing;
}

// Point ids, the same numbers the Id enum in plugin_test.cpp gives isCalibrated, calibrationFactor
// and calibrationVersion.
constexpr int kCalibrationFactor = 18;
constexpr int kIsCalibrated = 17;
constexpr int kCalibrationVersion = 20;

// Members are destroyed in reverse order, so the driver and its link go before the photometer. The
// destructor also resets the driver first, inside an OutputCapture, so its shutdown lines stay out
// of the test log.
struct DeviceBench {
    explicit DeviceBench(std::chrono::milliseconds retryPause = 20ms) {
        dir.makeDir("automation");
        OutputCapture quiet(1);
        driver = std::make_unique<TestDriver>(quickTiming(retryPause));
    }
    ~DeviceBench() {
        OutputCapture quiet(1);
        driver.reset();
    }
    // The error buffer is preset to "untouched" so a test can tell whether setConfig wrote to it
    // at all. Everything printed on descriptor 1 during the call is captured and handed back only
    // when `printed` is given.
    int configure(const std::map<std::string, std::string>& items, std::string& error, std::string* printed = nullptr) {
        char text[OXA_ERROR_TEXT_SIZE] = "untouched";
        OutputCapture out(1);
        const int result = driver->setConfig(document(items).c_str(), text);
        const std::string said = out.take();
        if (printed) *printed = said;
        error = text;
        return result;
    }
    // Copies the record's value and the error text back even when getValue fails. The record
    // starts zeroed, so a call that leaves it alone reads as 0.
    int get(int id, double& value, std::string& error) {
        char text[OXA_ERROR_TEXT_SIZE] = "untouched";
        PointValue record{};
        const int result = driver->getValue(id, &record, text);
        value = record.value;
        error = text;
        return result;
    }
    // Output is swallowed here, unlike configure, because the upload path prints many lines that
    // these tests do not check.
    int set(int id, double value, std::string& error) {
        char text[OXA_ERROR_TEXT_SIZE] = "untouched";
        PointValue record{};
        record.value = value;
        OutputCapture quiet(1);
        const int result = driver->setValue(id, &record, text);
        error = text;
        return result;
    }

    ScratchDir dir;
    Photometer photometer;
    std::unique_ptr<TestDriver> driver;
};

}  // namespace

// Bank 28 is the first of the four banks, so each trial stops at the first read. The ten trials
// must each be printed in full, and the driver must stay disconnected.
TEST(FastPhotometerDevice, ADeviceThatNeverAnswersGetsTenTrialsHalfASecondApart) {
    DeviceBench bench(500ms);
    bench.photometer.simulator.leaveBanksUnanswered(28);
    std::string error, printed;
    EXPECT_EQ(bench.configure(bench.photometer.pty(), error, &printed), -1);

    std::string report;
    for (int trial = 1; trial <= 10; ++trial)
        report += "Download trial" + std::to_string(trial) + " : failed to download calibration data! Error code 4\n";
    EXPECT_NE(printed.find(report), std::string::npos) << printed;
    // The error text holds only the first 255 characters of the printed report, so the expected
    // text is the report cut to that length.
    EXPECT_EQ(error, report.substr(0, 255)) << "the report, cut to 255 characters";
    EXPECT_FALSE(bench.driver->isConnected());

    // Every recorded request must be the first bank read, exactly ten of them. The simulator's
    // timestamps must lie at least the 500 ms retry pause apart.
    std::vector<sim::SimClock::time_point> reads;
    for (const auto& r : bench.photometer.simulator.requests()) {
        EXPECT_EQ(hexText(r.bytes), kReadBanks[0]);
        reads.push_back(r.at);
    }
    ASSERT_EQ(reads.size(), 10u) << "ten downloads, no more";
    for (std::size_t i = 1; i < reads.size(); ++i)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(reads[i] - reads[i - 1]).count(), 500) << i;
}

// Here the second bank goes unanswered, so the failure comes later in the download than in the
// previous test. With the ignore flag set, configure still succeeds, leaves the error text
// untouched and starts the measurement.
TEST(FastPhotometerDevice, IgnoringTheDownloadErrorMeasuresWithoutCalibration) {
    DeviceBench bench;
    bench.photometer.simulator.leaveBanksUnanswered(29);
    std::string error, printed;
    ASSERT_EQ(bench.configure(bench.photometer.pty() +
                                  std::map<std::string, std::string>{{"ignore_calibration_download_error", "true"}},
                              error, &printed),
              0)
        << printed;
    EXPECT_EQ(error, "untouched");
    EXPECT_NE(printed.find("Download trial10 : failed to download calibration data! Error code 6\n"
                           "Starting background measurement\nBackground measurement started\n"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(bench.driver->isConnected());
    ASSERT_TRUE(eventually([&] { return bench.photometer.simulator.streaming(); }));

    double value = -1;
    // Without a downloaded record, both isCalibrated and the calibration version read 0 instead of
    // failing.
    ASSERT_EQ(bench.get(kIsCalibrated, value, error), 0);
    EXPECT_EQ(value, 0.0);
    ASSERT_EQ(bench.get(kCalibrationVersion, value, error), 0);
    EXPECT_EQ(value, 0.0);

    // The cleared record must not go over the device's own calibration.
    const auto image = bench.photometer.simulator.image();
    // Clears the recorded requests so that anything the refused write sends shows up in the checks
    // below.
    bench.photometer.simulator.clearRequests();
    EXPECT_EQ(bench.set(kCalibrationFactor, 2.0, error), -1);
    EXPECT_NE(error.find("not downloaded"), std::string::npos) << error;
    // Gives any stray stop or bank write time to reach the simulator before the request list and
    // the flash image are compared.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(bench.photometer.requests().empty()) << "nothing stopped or written";
    EXPECT_EQ(bench.photometer.simulator.image(), image);
    EXPECT_TRUE(bench.driver->engine.isRunning());
}

// The no-data wait of 10 must be applied when the TCP link opens, and again when a second
// configure switches to the pseudo-terminal link.
TEST(FastPhotometerDevice, TheNoDataWaitIsSetOnTheNewLink) {
    DeviceBench bench;
    std::string error;
    ASSERT_EQ(bench.configure(bench.photometer.tcp(), error), 0) << error;
    EXPECT_EQ(bench.driver->engine.noDataWait(), 10);
    ASSERT_EQ(bench.configure(bench.photometer.pty(), error), 0) << error;
    EXPECT_EQ(bench.driver->engine.noDataWait(), 10) << "and again on the next one";
}

// USB through the fake D2XX library, which maps serial FP0042 to the server's pseudo-terminal.
// Waiting for five requests covers the four bank reads and the start.
TEST(FastPhotometerDevice, TenFailedUploadsLeaveTheMeasurementStoppedWithTheNewRecord) {
    DeviceBench bench;
    testsupport::FakeD2xx fake(OXA_FAKE_FTD2XX);
    fake.setDevices({{"FP0042", "Fast photometer", bench.photometer.server.ptyPath()}});
    std::string error;
    ASSERT_EQ(bench.configure({{"serial", "FP0042"}}, error), 0) << error;
    ASSERT_TRUE(bench.photometer.simulator.waitForRequests(5));
    const auto image = bench.photometer.simulator.image();

    fake.failAfter("FT_Write", 2, 4);  // the stop pair goes out, no bank does
    char text[OXA_ERROR_TEXT_SIZE] = "";
    PointValue record{};
    record.value = 3.0;
    OutputCapture out(1);
    // The upload must fail after exactly ten printed trials, with no eleventh trial and no success
    // line. It leaves the engine stopped but holding factor 3.0, and leaves the simulator's flash
    // image as it was.
    EXPECT_EQ(bench.driver->setValue(kCalibrationFactor, &record, text), -1);
    const std::string printed = out.take();
    EXPECT_EQ(std::string(text).rfind(
                  "Failed to write to device calibration data with new user calibration factor. Error code ", 0),
              0u)
        << text;
    for (int trial = 1; trial <= 10; ++trial)
        EXPECT_NE(printed.find("Writing calibration data to device, trial " + std::to_string(trial) + "\n"),
                  std::string::npos)
            << trial;
    EXPECT_EQ(printed.find("Writing calibration data to device, trial 11"), std::string::npos);
    EXPECT_EQ(printed.find("Succesfully"), std::string::npos);
    EXPECT_FALSE(bench.driver->engine.isRunning());
    EXPECT_EQ(bench.driver->engine.calibrationFactor(), 3.0) << "the engine keeps the new record";
    EXPECT_EQ(bench.photometer.simulator.image(), image) << "nothing reached the flash";
}
