// oxa_fastphotometer as a host sees it: loaded with dlopen, driven only
// through its exports, talking to the simulated fast photometer over
// loopback TCP, a pseudo-terminal (a COM port number through OXA_PORT_DIR)
// and the fake D2XX library. The plug-in runs at the product's own timings.
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

#include "plugin_fixture.h"
#include "tests/support/fake_ftd2xx.h"

using namespace plugintest;
using oxtest::OutputCapture;
using oxtest::Plugin;
using oxtest::ScratchDir;
using oxtest::ValueCall;
using Items = std::map<std::string, std::string>;

namespace {

// Point ids as the host knows them.
enum Id {
    // Ids run from 0 to 34 without a gap, matching the 35 points of the document. Id 35 and id -1
    // are the first ones outside that range, as ReadOnlyAndUnknownPoints uses.
    currentMean = 0,
    currentMeanValid = 1,
    forwardMean = 2,
    sensorTemperature = 3,
    lostPackets = 4,
    averageSeconds = 5,
    averageMilliseconds = 6,
    samplingFrequency = 7,
    calibratedSamplesCount = 8,
    calibratedSamples = 9,
    flickerMode = 10,
    flickerDecimateByAveraging = 11,
    flickerFrequency = 12,
    flickerTimeS = 13,
    flickerTimeMs = 14,
    flickerSamples = 15,
    flickerCurrentSamples = 16,
    isCalibrated = 17,
    calibrationFactor = 18,
    averageSamplesCount = 19,
    calibrationVersion = 20,
    calibrationDarkCurrent = 21,
    calibrationUnit = 22,
    forwardMicroAmp = 23,
    forwardNanoAmp = 24,
    forwardPicoAmp = 25,
    forwardFemtoAmp = 26,
    calibratedBackward = 27,
    currentBackward = 28,
    spectralWavelengths = 29,
    spectralValues = 30,
    meanSensorTemperature = 31,
    withTempStabilization = 32,
    tempStabilizationThreshold = 33,
    isTempStabilized = 34,
};

const double kRaw = 131072.0;  // the simulator's constant sample

// Member order matters: plugin is declared last, so it is destroyed before the photometer whose
// server its link reads from. TearDown resets it earlier still, under capture.
class FastPhotometerPlugin : public testing::Test {
protected:
    void SetUp() override {
        dir.makeDir("automation");
        OutputCapture quiet(1);  // the load announces the module name
        plugin = std::make_unique<Plugin>(OXA_FASTPHOTOMETER_PLUGIN);
    }
    // The unload prints driver destructor lines. Capturing them here keeps them out of the test
    // output; UnloadingStopsAndClosesTheLink checks them explicitly.
    void TearDown() override {
        OutputCapture quiet(1);
        plugin.reset();
    }

    // With withLinkDefaults false, the document carries only `items`, so the plug-in falls back on
    // its own stored values. AFreshPluginGivenOnlyAPortUsesTheDefaults relies on that.
    int configure(const Items& items, std::string* error = nullptr, std::string* printed = nullptr,
                  bool withLinkDefaults = true) {
        OutputCapture out(1);
        const int result = plugin->setConfig(document(items, withLinkDefaults), error);
        const std::string text = out.take();
        if (printed) *printed = text;
        return result;
    }
    // An ASSERT inside a void helper returns only from the helper. The calling test keeps running
    // after a failed connection, so most callers follow up with waitValid or request checks.
    void connectTcp(const Items& more = {}) {
        std::string error;
        ASSERT_EQ(configure(photometer.tcp() + more, &error), 0) << error;
    }
    // A point that must read; its value.
    double read(int id) {
        // Presets the value to -12345 so a read that never writes is visible. A good read must
        // return status 0 and leave the error text as "untouched".
        const ValueCall call = oxtest::callGetValue(*plugin, id, -12345.0);
        EXPECT_EQ(call.status, 0) << "point " << id << ": " << call.error;
        EXPECT_EQ(call.error, "untouched") << "point " << id;
        return call.value;
    }
    int write(int id, double value, std::string* error = nullptr, std::string* printed = nullptr) {
        const ValueCall call = oxtest::callSetValue(*plugin, id, value);
        if (error) *error = call.error;
        if (printed) *printed = call.printed;
        return call.status;
    }
    // currentMeanValid turns 1 only once enough streamed samples have arrived, so tests poll it
    // before checking means.
    bool waitValid() {
        return eventually([&] { return read(currentMeanValid) == 1.0; });
    }
    // The plug-in saves its configuration under the automation folder that SetUp creates before
    // loading it.
    std::string savedDocument() const { return dir.read("automation/oxa_fastphotometer.xml"); }

    ScratchDir dir;
    Photometer photometer;
    std::unique_ptr<Plugin> plugin;
};

// A record for the photometer's flash: version `version`, the points of
// its table kind, and the extras the calibration points read.
CalibrationData calibrationRecord(int version) {
    // The date is fixed so encoded images are reproducible. Versions 1 and 5 share one set of
    // points, version 2 has its own, and every other version gets the third set.
    CalibrationData record;
    record.setVersion(static_cast<std::uint8_t>(version));
    record.setDate(2025, 11, 2, 7, 5, 9);
    if (version == 1 || version == 5)
        record.setCalibrationPoints({{0, 1, 10}, {0, 2, 30}, {0, 20000, 300000}});
    else if (version == 2)
        record.setCalibrationPoints({{500, 0.001, 0}, {1500, 0.1, 0}, {2500, 10, 0}});
    else
        record.setCalibrationPoints({{500, 0, 0.01}, {1500, 0, 10}, {2500, 0, 50000}});
    return record;
}

// encode can fail and yield no image; the ASSERT then returns from this helper before setImage,
// leaving the simulator's previous image in place.
void putImage(Photometer& photometer, const CalibrationData& record) {
    const auto image = record.encode();
    ASSERT_TRUE(image.has_value());
    photometer.simulator.setImage(*image);
}

// Request2 entries are named by their bank number instead of their bytes, so the upload sequence
// in UserFactorOnVersion1WritesVersion5 reads as "R2 bank 28" and so on.
std::string requestName(const sim::RecordedRequest& r) {
    if (r.kind == sim::RecordedRequest::Request2) return "R2 bank " + std::to_string(r.p2);
    return hexText(r.bytes);
}

}  // namespace

// Parses the plug-in's own document with boost property_tree. The item list checks both order and
// default values, each item as name=value type.
TEST_F(FastPhotometerPlugin, DocumentHoldsTheItemsAndPoints) {
    const std::string xml = plugin->config();
    boost::property_tree::ptree tree;
    std::istringstream in(xml);
    boost::property_tree::read_xml(in, tree);
    EXPECT_EQ(tree.get<std::string>("oxautomation.<xmlattr>.version"), "1.6.0");
    EXPECT_EQ(tree.get<std::string>("oxautomation.device.<xmlattr>.name"), "OXFastPhotometer");
    EXPECT_EQ(tree.get<std::string>("oxautomation.device.<xmlattr>.connected"), "false");

    std::vector<std::string> items;
    for (const auto& item : tree.get_child("oxautomation.device.configuration"))
        items.push_back(item.second.get<std::string>("<xmlattr>.name") + "=" + item.second.data() + " " +
                        item.second.get<std::string>("<xmlattr>.type"));
    EXPECT_EQ(items, (std::vector<std::string>{"serial= string", "port=0 int", "tcp_address= string", "tcp_port=0 int",
                                               "mode=4 int", "average_samples=12500 int", "collect_samples=12500 int",
                                               "measurement_options_1=0 int", "measurement_options_2=0 int",
                                               "ignore_calibration_download_error=false bool",
                                               "sensor_temperature_average_samples=1 int"}));

    std::vector<std::string> points;
    for (const auto& point : tree.get_child("oxautomation.device.points")) {
        const auto& a = point.second;
        points.push_back(a.get<std::string>("<xmlattr>.id") + " " + a.get<std::string>("<xmlattr>.name") + " " +
                         a.get<std::string>("<xmlattr>.type") + " " + a.get<std::string>("<xmlattr>.readonly") + " " +
                         a.get<std::string>("<xmlattr>.visible"));
    }
    // Five points are spot-checked for id, name, type, readonly and visible; id 18 is the only one
    // expected to be invisible.
    ASSERT_EQ(points.size(), 35u);
    EXPECT_EQ(points[0], "0 currentMean double true true");
    EXPECT_EQ(points[8], "8 calibrated_samples_count int false true");
    EXPECT_EQ(points[9], "9 calibrated_samples double[] true true");
    EXPECT_EQ(points[18], "18 calibration_factor double false false") << "the one invisible point";
    EXPECT_EQ(points[22], "22 calibration_unit text true true");
    EXPECT_EQ(points[34], "34 is_device_temp_stabilized bool true true");
    // The shared object must export exactly these four entry points and nothing else.
    EXPECT_EQ(oxtest::definedSymbols(OXA_FASTPHOTOMETER_PLUGIN),
              "ox_get_config\nox_get_value\nox_set_config\nox_set_value\n");
    EXPECT_NE(xml.find("caption=\"Measurement mode (1 - 1kHz, 2 - 10kHz, 3 - 100kHz, 4 - 125kHz)\""),
              std::string::npos);
}

TEST_F(FastPhotometerPlugin, NothingAnswersBeforeAConnection) {
    // The value is preset to 7 so the check can show it is cleared to 0 on failure.
    const ValueCall get = oxtest::callGetValue(*plugin, currentMean, 7.0);
    EXPECT_EQ(get.status, -1);
    EXPECT_EQ(get.value, 0.0) << "the value is cleared";
    EXPECT_EQ(get.error, "OXPhotometer device is not connected!");
    // A null record is a size query for array points. Even that is refused while disconnected.
    EXPECT_EQ(oxtest::callGetRecord(*plugin, calibratedSamples, nullptr).error, "OXPhotometer device is not connected!")
        << "not even a size query";
    std::string error;
    EXPECT_EQ(write(calibratedSamplesCount, 10, &error), -1);
    EXPECT_EQ(error, "OXPhotometer device is not connected!");
}

// The options values pass through to the start request, which therefore differs from kStart125k at
// the end of the expected request list.
TEST_F(FastPhotometerPlugin, SetConfigOverTcpConnectsDownloadsAndStarts) {
    const Items items = photometer.tcp() + Items{{"average_samples", "1000"},
                                                 {"collect_samples", "500"},
                                                 {"measurement_options_1", "261"},  // its low byte: 5
                                                 {"measurement_options_2", "7"}};
    std::string error, printed;
    ASSERT_EQ(configure(items, &error, &printed), 0) << error << printed;
    // The whole captured output must match line for line. The calibration lines come from the
    // simulator's default image: version 9, unit lx, three points and factor 1.
    EXPECT_EQ(printed,
              "Settings config item average_samples to value 1000\n"
              "Settings config item sensor_temperature_average_samples to value 1\n"
              "Settings config item collect_samples to value 500\n"
              "Setting config item measurement_options_1 to value 261\n"
              "Setting config item measurement_options_2 to value 7\n"
              "Settings config item MODE to value 4\n"
              "Setting no data wait to 10 ms\n"
              "Trying to connect with OXFastPhotometer on TCP address 127.0.0.1 port " +
                  std::to_string(photometer.server.tcpPort()) +
                  "\n"
                  "Connecting with device\n"
                  "Connected with OXFastPhotometer\n"
                  "Clear old calibration data...\n"
                  "Downloading calibration data from the device flash memory...\n"
                  "Calibration data downloaded successfully!\n"
                  "Calibration version 9\n"
                  "Calibration date 2026-3-14 9:26:53\n"
                  "Calibration unit lx\n"
                  "Number of calibration points 3\n"
                  "Factory calibration 1\n"
                  "Factory calibration offset 0\n"
                  "User calibration factor 1\n"
                  "Starting background measurement\n"
                  "Background measurement started\n");
    EXPECT_EQ(error, "");
    // Four bank reads, then the start request carrying the mode and both option values.
    ASSERT_TRUE(photometer.simulator.waitForRequests(5));
    EXPECT_EQ(photometer.requests(), (std::vector<std::string>{kReadBanks[0], kReadBanks[1], kReadBanks[2],
                                                               kReadBanks[3], "55 CC 04 05 07 88 2D"}));
    EXPECT_TRUE(photometer.simulator.streaming());
    EXPECT_NE(plugin->config().find("connected=\"true\""), std::string::npos);
    // The saved document must hold the values just sent, here the TCP address and average_samples
    // 1000.
    const std::string saved = savedDocument();
    EXPECT_NE(saved.find(">127.0.0.1</item>"), std::string::npos) << saved;
    EXPECT_NE(saved.find(">1000</item>"), std::string::npos) << saved;
}

// A comma-decimal locale with three-digit grouping would print 12500 as "12.500" through any
// stream that uses the global locale. These checks make sure the plug-in's texts do not.
TEST_F(FastPhotometerPlugin, AHostsGlobalLocaleChangesNoText) {
    // A host that makes a comma-decimal locale with digit grouping its global
    // C++ locale: the printed lines and error texts keep plain numbers.
    struct CommaGrouping : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // locale::global returns the old locale so it can be put back. The new facet is owned and
    // freed by the locale that holds it.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaGrouping));
    std::string error, printed;
    const int result = configure(photometer.tcp() + Items{{"average_samples", "12500"}}, &error, &printed);
    ValueCall call{};
    if (result == 0) {
        // 1000 samples need 1000 × 8 = 8000 bytes, so an 80-byte array forces an error text
        // containing both numbers, and both must appear ungrouped.
        ASSERT_EQ(write(calibratedSamplesCount, 1000), 0);
        PointValueLong value{};
        std::vector<double> array(10);
        value.array = array.data();
        value.arraySize = 80;
        call = oxtest::callGetRecord(*plugin, calibratedSamples, &value);
    }
    // The locale is restored before the ASSERTs below, so a failing check there does not leave it
    // changed for later tests.
    std::locale::global(previous);
    ASSERT_EQ(result, 0) << error;
    EXPECT_NE(printed.find("Settings config item average_samples to value 12500\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find(" port " + std::to_string(photometer.server.tcpPort()) + "\n"), std::string::npos)
        << printed;
    EXPECT_EQ(call.error, "passed array size 80 for point calibrated_samples is not valid, should be at least 8000");
}

TEST_F(FastPhotometerPlugin, SetConfigOverAComPortNumber) {
    std::string error, printed;
    // kComPort 7 resolves through the OXA_PORT_DIR link to the server's pseudo-terminal. Mode 1
    // must produce the 1 kHz start request.
    ASSERT_EQ(configure(photometer.pty() + Items{{"mode", "1"}}, &error, &printed), 0) << error << printed;
    EXPECT_NE(printed.find("Setting COM port parameter (read timeout 0 ms, write timeout 1000 ms, read/write "
                           "buffers 8 kB)\nTrying to connect with OXFastPhotometer on COM port 7\n"),
              std::string::npos)
        << printed;
    ASSERT_TRUE(photometer.simulator.waitForRequests(5));
    EXPECT_EQ(photometer.requests(),
              (std::vector<std::string>{kReadBanks[0], kReadBanks[1], kReadBanks[2], kReadBanks[3], kStart1k}));
    // A non-zero sensor temperature shows that streamed frames are arriving before the rate is
    // read.
    EXPECT_TRUE(eventually([&] { return read(sensorTemperature) != 0.0; }));
    EXPECT_EQ(read(samplingFrequency), 1000.0);
}

TEST_F(FastPhotometerPlugin, LinkChoices) {
    struct Case {
        const char* what;
        Items items;
        const char* error;    // empty: any text
        const char* printed;  // a line that must be printed
        const char* absent;   // one that must not
    };
    // A serial number takes precedence over a port, and a tcp_address without a tcp_port counts as
    // no link. Port -3 is still attempted as a COM port. For an address that does not parse, the
    // error text is left unchecked.
    const Case cases[] = {
        {"serial and port: USB, the port ignored", photometer.pty() + Items{{"serial", "FP-NOSUCH"}},
         "Failed to connect with OXFastPhotometer",
         "Setting usb device parameters (read timeout 0 ms, write timeout 1000 ms, read/write buffers 8 kB)\n"
         "Trying to connect with OXFastPhotometer with serial number FP-NOSUCH\n",
         "on COM port"},
        {"tcp_address without tcp_port", Items{{"tcp_address", "127.0.0.1"}},
         "Unknown connection settings for OXFastPhotometer!",
         "Error! Unknown connection settings for OXFastPhotometer!\n", "Connecting with device"},
        {"nothing set", Items{}, "Unknown connection settings for OXFastPhotometer!",
         "Error! Unknown connection settings for OXFastPhotometer!\n", "Connecting with device"},
        {"a port number below 1", Items{{"port", "-3"}}, "Failed to connect with OXFastPhotometer",
         "Trying to connect with OXFastPhotometer on COM port -3\n", "Connected with"},
        {"a refused port", Items{{"tcp_address", "127.0.0.1"}, {"tcp_port", "1"}},
         "Failed to connect with OXFastPhotometer", "Failed to connect with OXFastPhotometer\n", "Connected with"},
        {"an address that does not parse", Items{{"tcp_address", "photometer.local"}, {"tcp_port", "2000"}}, "",
         "Connecting with device\n", "Connected with"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error, printed;
        EXPECT_EQ(configure(c.items, &error, &printed), -1);
        if (*c.error) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_FALSE(error.empty());
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        EXPECT_EQ(printed.find(c.absent), std::string::npos) << printed;
        EXPECT_NE(plugin->config().find("connected=\"false\""), std::string::npos);
    }
    // None of the failed attempts may reach the simulated photometer.
    EXPECT_TRUE(photometer.requests().empty());

    // A wrong mode after a connection: the old link is closed first.
    for (const char* mode : {"0", "5"}) {
        // Each round reconnects over TCP and waits for valid data. Clearing the requests
        // afterwards leaves only what the mode error sends: two stop requests as the old link
        // closes, before the device is reported unconnected.
        SCOPED_TRACE(mode);
        connectTcp();
        ASSERT_TRUE(waitValid());
        photometer.simulator.clearRequests();
        std::string error, printed;
        EXPECT_EQ(configure(photometer.tcp() + Items{{"mode", mode}}, &error, &printed), -1);
        EXPECT_EQ(error, "Unknown measure mode");
        EXPECT_NE(printed.find(std::string("Settings config item MODE to value ") + mode + "\nUnknown measure mode" +
                               mode + "\n"),
                  std::string::npos)
            << printed;
        EXPECT_TRUE(photometer.simulator.waitForRequests(2));
        EXPECT_EQ(photometer.requests(), (std::vector<std::string>{kStop, kStop}));
        EXPECT_EQ(oxtest::callGetValue(*plugin, currentMean, 0).error, "OXPhotometer device is not connected!");
        EXPECT_TRUE(eventually([&] { return !photometer.server.tcpConnected(); })) << "the link is closed";
    }
}

// Sends only the port item, so every other value comes from the plug-in's defaults.
// averageMilliseconds is 12500 samples at 125000 Hz = 0.1 s = 100 ms.
TEST_F(FastPhotometerPlugin, AFreshPluginGivenOnlyAPortUsesTheDefaults) {
    std::string error, printed;
    ASSERT_EQ(configure(photometer.pty(), &error, &printed, false), 0) << error;
    for (const char* line :
         {"Settings config item average_samples to value 12500\n",
          "Settings config item sensor_temperature_average_samples to value 1\n",
          "Settings config item collect_samples to value 12500\n", "Settings config item MODE to value 4\n"})
        EXPECT_NE(printed.find(line), std::string::npos) << line;
    ASSERT_TRUE(photometer.simulator.waitForRequests(5));
    EXPECT_EQ(photometer.requests().back(), kStart125k);
    EXPECT_EQ(read(averageSamplesCount), 12500);
    EXPECT_EQ(read(calibratedSamplesCount), 12500);
    EXPECT_EQ(read(samplingFrequency), 125000.0);
    EXPECT_DOUBLE_EQ(read(averageMilliseconds), 100.0);
}

TEST_F(FastPhotometerPlugin, ScalarPointsReadTheStreamAndTheCalibration) {
    // The dark current and the stabilisation threshold are set in the record so their points have
    // something to report. The threshold sits one degree below the streamed temperature, which is
    // computed with the same helper from the bytes given to the simulator.
    CalibrationData record = calibrationRecord(9);
    record.setDarkCurrent(0.002);
    photometer.simulator.setTemperatureBytes(0x40, 0x20);
    const double temperature = PhotometerCommandDataResponse2::temperatureFromRaw((0x40 >> 2) << 8 | 0x20);
    record.setTemperatureStabilization(1, temperature - 1.0);
    putImage(photometer, record);
    connectTcp({{"average_samples", "1000"}, {"sensor_temperature_average_samples", "5"}});
    ASSERT_TRUE(waitValid());

    double current = 0.0;
    const double calibrated = calibratedOf(record, kRaw, &current);
    // Relative tolerance of 1e-12. The forward current points scale the microamp value by 1e3 for
    // each step down, to nano, pico and femto.
    EXPECT_NEAR(read(currentMean), calibrated, 1e-12 * calibrated);
    EXPECT_NEAR(read(forwardMean), calibrated, 1e-12 * calibrated);
    EXPECT_NEAR(read(forwardMicroAmp), current, 1e-12 * current);
    EXPECT_NEAR(read(forwardNanoAmp), current * 1e3, 1e-12 * current * 1e3);
    EXPECT_NEAR(read(forwardPicoAmp), current * 1e6, 1e-12 * current * 1e6);
    EXPECT_NEAR(read(forwardFemtoAmp), current * 1e9, 1e-12 * current * 1e9);
    EXPECT_DOUBLE_EQ(read(sensorTemperature), temperature);
    EXPECT_NEAR(read(meanSensorTemperature), temperature, 1e-4);
    EXPECT_EQ(read(lostPackets), 0.0);
    EXPECT_EQ(read(samplingFrequency), 125000.0);
    // 1000 averaged samples at 125000 Hz take 1000 / 125000 = 0.008 s, which is 8 ms.
    EXPECT_DOUBLE_EQ(read(averageSeconds), 0.008);
    EXPECT_DOUBLE_EQ(read(averageMilliseconds), 8.0);
    EXPECT_EQ(read(isCalibrated), 1.0);
    EXPECT_EQ(read(calibrationVersion), 9.0);
    EXPECT_EQ(read(calibrationDarkCurrent), 0.002);
    EXPECT_EQ(read(calibrationFactor), 1.0);
    EXPECT_EQ(read(withTempStabilization), 1.0);
    EXPECT_DOUBLE_EQ(read(tempStabilizationThreshold), temperature - 1.0);
    EXPECT_EQ(read(isTempStabilized), 1.0) << "the mean lies above the threshold";
    // Defaults of the flicker points, since nothing here writes them.
    EXPECT_EQ(read(flickerMode), 1.0);
    EXPECT_EQ(read(flickerDecimateByAveraging), 0.0);
}

// A threshold of 500 lies above any streamed temperature, so the sensor must read as not
// stabilised while the threshold reads back unchanged.
TEST_F(FastPhotometerPlugin, AStabilisationThresholdAboveTheTemperature) {
    CalibrationData record = calibrationRecord(9);
    record.setTemperatureStabilization(1, 500.0);
    putImage(photometer, record);
    connectTcp({{"average_samples", "100"}});
    ASSERT_TRUE(waitValid());
    EXPECT_EQ(read(isTempStabilized), 0.0);
    EXPECT_EQ(read(tempStabilizationThreshold), 500.0);
}

// A single calibration point makes the record count as uncalibrated. Version and dark current then
// read 0 even though the record holds 0.5.
TEST_F(FastPhotometerPlugin, ARecordOfOnePointCountsAsUncalibrated) {
    CalibrationData record = calibrationRecord(9);
    record.setCalibrationPoints({{1500, 0, 10}});
    record.setDarkCurrent(0.5);
    putImage(photometer, record);
    connectTcp();
    EXPECT_EQ(read(isCalibrated), 0.0);
    EXPECT_EQ(read(calibrationVersion), 0.0);
    EXPECT_EQ(read(calibrationDarkCurrent), 0.0);
}

// Four frame indices are dropped, so lostPackets must report 4 once the mean is valid.
TEST_F(FastPhotometerPlugin, LostPacketsCountDroppedFrames) {
    photometer.simulator.dropFrames({10, 11, 12, 40});
    connectTcp({{"average_samples", "10000"}});
    ASSERT_TRUE(waitValid());
    EXPECT_EQ(read(lostPackets), 4.0);
}

TEST_F(FastPhotometerPlugin, SamplesThatDoNotComeTimeOut) {
    // One frame, then nothing for five seconds: every wait (one second at
    // the least) runs out.
    photometer.simulator.delayBurst(0, 5000ms);
    connectTcp({{"average_samples", "1000"}, {"collect_samples", "500"}});
    // A non-zero current mean shows the single frame arrived. The forward points then fail, clear
    // their preset 3.0 to 0 and return these exact texts.
    ASSERT_TRUE(eventually([&] { return read(currentMean) != 0.0; }));

    ValueCall call = oxtest::callGetValue(*plugin, forwardMean, 3.0);
    EXPECT_EQ(call.status, -1);
    EXPECT_EQ(call.value, 0.0);
    EXPECT_EQ(call.error, "OXPhotometer not samples collected to calculate forward samples mean!");
    call = oxtest::callGetValue(*plugin, forwardPicoAmp, 3.0);
    EXPECT_EQ(call.status, -1);
    EXPECT_EQ(call.value, 0.0);
    EXPECT_EQ(call.error, "OXPhotometer no samples collected to calculate forward current mean!");

    // A collection that times out leaves the caller's array as it was.
    std::vector<double> array(500, -1.0);
    PointValueLong value{};
    value.array = array.data();
    // 500 collected samples need 500 × 8 = 4000 bytes, so the size check passes and the failure
    // comes from the collection timing out.
    value.arraySize = 4000;
    call = oxtest::callGetRecord(*plugin, calibratedSamples, &value);
    EXPECT_EQ(call.status, -1);
    EXPECT_NE(call.error.find("calibrated_samples"), std::string::npos) << call.error;
    EXPECT_EQ(array, std::vector<double>(500, -1.0));
}

TEST_F(FastPhotometerPlugin, ModesSetTheRateAndTheTimes) {
    struct Case {
        const char* mode;
        std::string start;
        double frequency;
    };
    const Case cases[] = {
        {"1", kStart1k, 1000.0}, {"2", kStart10k, 10000.0}, {"3", kStart100k, 100000.0}, {"4", kStart125k, 125000.0}};
    // Each mode reconnects with 500 averaged samples. The last request must be that mode's start,
    // and the average time must be 500 / frequency seconds, for example 500 / 1000 = 0.5 s in mode
    // 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        photometer.simulator.clearRequests();
        connectTcp({{"mode", c.mode}, {"average_samples", "500"}});
        EXPECT_TRUE(eventually([&] {
            const auto requests = photometer.requests();
            return !requests.empty() && requests.back() == c.start;
        }));
        EXPECT_TRUE(eventually([&] { return read(sensorTemperature) != 0.0; }));
        EXPECT_EQ(read(samplingFrequency), c.frequency);
        EXPECT_DOUBLE_EQ(read(averageSeconds), 500.0 / c.frequency);
        EXPECT_DOUBLE_EQ(read(averageMilliseconds), 500.0 / c.frequency * 1000.0);
    }
    // Flicker mode 12 at 125 kHz: 5636096 entries of 4 samples.
    ASSERT_EQ(write(flickerMode, 12), 0);
    // Flicker mode 12 at 125 kHz gives 125000 / 4 = 31250 Hz. The flicker time is the entry count
    // divided by that rate, and the size query is 8 bytes per entry.
    EXPECT_EQ(read(flickerFrequency), 31250.0);
    EXPECT_DOUBLE_EQ(read(flickerTimeS), 5636096.0 / 31250.0);
    EXPECT_DOUBLE_EQ(read(flickerTimeMs), 5636096.0 * 1000.0 / 31250.0);
    EXPECT_EQ(oxtest::callGetRecord(*plugin, flickerSamples, nullptr).status, 5636096 * 8);
}

TEST_F(FastPhotometerPlugin, ArrayPointsSizeProtocol) {
    connectTcp();
    // The count set here determines every size below: 500 doubles are 4000 bytes.
    ASSERT_EQ(write(calibratedSamplesCount, 500), 0);
    EXPECT_EQ(read(calibratedSamplesCount), 500.0);

    ValueCall call = oxtest::callGetRecord(*plugin, calibratedSamples, nullptr);
    EXPECT_EQ(call.status, 4000) << "bytes the caller must provide";
    EXPECT_EQ(call.error, "untouched");

    PointValueLong value{};
    // A record whose array pointer is null is refused; it does not count as a size query.
    call = oxtest::callGetRecord(*plugin, calibratedSamples, &value);
    EXPECT_EQ(call.status, -1);
    EXPECT_EQ(call.error, "array pointer not allocated for point calibrated_samples");

    auto shortArray = std::make_unique<double[]>(499);
    value.array = shortArray.get();
    // 499 doubles are 3992 bytes, 8 short of the 4000 required.
    value.arraySize = 3992;
    call = oxtest::callGetRecord(*plugin, calibratedSamples, &value);
    EXPECT_EQ(call.status, -1);
    EXPECT_EQ(call.error, "passed array size 3992 for point calibrated_samples is not valid, should be at least 4000");

    value.arraySize = -8;  // never a large unsigned size
    call = oxtest::callGetRecord(*plugin, calibratedSamples, &value);
    EXPECT_EQ(call.status, -1);
    EXPECT_EQ(call.error, "passed array size -8 for point calibrated_samples is not valid, should be at least 4000");

    // A larger array takes the list, and the rest stays as it was.
    std::vector<double> array(600, -1.0);
    value.array = array.data();
    value.arraySize = 600 * 8;
    call = oxtest::callGetRecord(*plugin, calibratedSamples, &value);
    ASSERT_EQ(call.status, 0) << call.error;
    const double expected = calibratedOf(decoded(sim::FastPhotometerSimulator::sampleImage()), kRaw);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(array[i], expected) << i;
    for (int i = 500; i < 600; ++i) ASSERT_EQ(array[i], -1.0) << i;

    // Byte counts that pass an int are refused, not wrapped.
    ASSERT_EQ(write(calibratedSamplesCount, 268435455), 0);
    EXPECT_EQ(oxtest::callGetRecord(*plugin, calibratedSamples, nullptr).status, 2147483640);
    ASSERT_EQ(write(calibratedSamplesCount, 268435456), 0);
    call = oxtest::callGetRecord(*plugin, calibratedSamples, nullptr);
    EXPECT_EQ(call.status, -1);
    EXPECT_NE(call.error.find("calibrated_samples"), std::string::npos) << call.error;
}

TEST_F(FastPhotometerPlugin, BackwardFlickerAndSpectralArrays) {
    connectTcp({{"average_samples", "1000"}});
    ASSERT_TRUE(waitValid());
    double current = 0.0;
    const double calibrated = calibratedOf(decoded(sim::FastPhotometerSimulator::sampleImage()), kRaw, &current);

    // Asks for the byte count first, then fetches into an array of exactly that size, prefilled
    // with -1 so that entries left unwritten show.
    const auto fetch = [&](int id, int expectedBytes) {
        EXPECT_EQ(oxtest::callGetRecord(*plugin, id, nullptr).status, expectedBytes) << id;
        std::vector<double> array(static_cast<std::size_t>(expectedBytes) / 8, -1.0);
        PointValueLong value{};
        value.array = array.data();
        value.arraySize = expectedBytes;
        const ValueCall call = oxtest::callGetRecord(*plugin, id, &value);
        EXPECT_EQ(call.status, 0) << id << " " << call.error;
        return array;
    };
    // The backward arrays hold one entry per averaged sample, 1000 here. The spectral points hold
    // three entries, and flicker holds 16384 entries by default.
    EXPECT_EQ(fetch(calibratedBackward, 8000), std::vector<double>(1000, calibrated));
    EXPECT_EQ(fetch(currentBackward, 8000), std::vector<double>(1000, current));
    EXPECT_EQ(fetch(spectralWavelengths, 24), (std::vector<double>{380.0, 385.0, 390.0}));
    EXPECT_EQ(fetch(spectralValues, 24), (std::vector<double>{0.25, 1.0, 0.5}));
    EXPECT_EQ(fetch(flickerSamples, 16384 * 8), std::vector<double>(16384, calibrated));
    ASSERT_EQ(write(flickerDecimateByAveraging, 1), 0);
    EXPECT_EQ(read(flickerDecimateByAveraging), 1.0);
    ASSERT_EQ(write(flickerMode, 3), 0);  // means of 4 samples
    // With decimation by averaging on, each entry is a mean of identical samples. That lands near
    // the single-sample current but not always exactly on it, hence the tolerance.
    const auto currents = fetch(flickerCurrentSamples, 16384 * 8);
    for (double v : currents) ASSERT_NEAR(v, current, 1e-12 * current);
}

TEST_F(FastPhotometerPlugin, CalibrationUnitAsText) {
    connectTcp();
    // A size query for the unit text reports 128 bytes.
    EXPECT_EQ(oxtest::callGetRecord(*plugin, calibrationUnit, nullptr).status, 128);

    char text[128];
    std::memset(text, 'x', sizeof text);
    PointValueLong value{};
    value.text = text;
    value.textSize = 128;
    ValueCall call = oxtest::callGetRecord(*plugin, calibrationUnit, &value);
    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(std::string(text), "lx");

    // Too small for the unit and its zero: nothing written, not a byte past.
    auto small = std::make_unique<char[]>(2);
    small[0] = small[1] = 'x';
    value.text = small.get();
    value.textSize = 2;
    call = oxtest::callGetRecord(*plugin, calibrationUnit, &value);
    EXPECT_EQ(call.status, -1);
    EXPECT_EQ(call.error, "passed text size 2 for point calibration_unit is not valid, should be at least 3");
    EXPECT_EQ(small[0], 'x');
    EXPECT_EQ(small[1], 'x');

    // A null text pointer is refused even when a size is given.
    value.text = nullptr;
    value.textSize = 128;
    call = oxtest::callGetRecord(*plugin, calibrationUnit, &value);
    EXPECT_EQ(call.status, -1);
    EXPECT_NE(call.error.find("calibration_unit"), std::string::npos) << call.error;
}

TEST_F(FastPhotometerPlugin, WritablePointsReadBackAndRefuseWhatIsNoInteger) {
    connectTcp({{"average_samples", "1000"}});
    // A non-integer count is cut toward zero, so 321.9 becomes 321.
    ASSERT_EQ(write(calibratedSamplesCount, 321.9), 0);
    EXPECT_EQ(read(calibratedSamplesCount), 321.0) << "cut toward zero";
    ASSERT_EQ(write(flickerMode, 7), 0);
    EXPECT_EQ(read(flickerMode), 7.0);
    ASSERT_EQ(write(averageSamplesCount, 2000), 0);
    EXPECT_EQ(read(averageSamplesCount), 2000.0);
    // A count of 0 for averageSamplesCount is ignored and 2000 stays.
    ASSERT_EQ(write(averageSamplesCount, 0), 0);
    EXPECT_EQ(read(averageSamplesCount), 2000.0) << "0 is ignored";

    for (int id : {calibratedSamplesCount, flickerMode, averageSamplesCount}) {
        // NaN, infinity and ±3e9, which lie outside the int range, must each be refused with the
        // point's name in the error. The values read afterwards prove nothing was changed.
        for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 3e9, -3e9}) {
            SCOPED_TRACE(std::to_string(id) + " " + std::to_string(bad));
            std::string error;
            EXPECT_EQ(write(id, bad, &error), -1);
            const char* name = id == calibratedSamplesCount ? "calibrated_samples_count"
                               : id == flickerMode          ? "flicker_mode"
                                                            : "average_samples_count";
            EXPECT_NE(error.find(name), std::string::npos) << error;
        }
    }
    EXPECT_EQ(read(calibratedSamplesCount), 321.0);
    EXPECT_EQ(read(flickerMode), 7.0);
    EXPECT_EQ(read(averageSamplesCount), 2000.0);

    // A null record where a number is read or written.
    EXPECT_EQ(oxtest::callGetRecord(*plugin, currentMean, nullptr).error, "No point value");
    EXPECT_EQ(oxtest::callGetRecord(*plugin, currentMean, nullptr).status, -1);
    for (int id :
         {calibratedSamplesCount, flickerMode, flickerDecimateByAveraging, averageSamplesCount, calibrationFactor}) {
        const ValueCall call = oxtest::callSetRecord(*plugin, id, nullptr);
        EXPECT_EQ(call.status, -1) << id;
        EXPECT_EQ(call.error, "No point value") << id;
    }
}

TEST_F(FastPhotometerPlugin, ReadOnlyAndUnknownPoints) {
    connectTcp();
    std::string error;
    // Read-only points report "setValue not implemented yet", with the point name appended without
    // a space. Ids outside 0 to 34 are "Not supported".
    EXPECT_EQ(write(currentMean, 1, &error), -1);
    EXPECT_EQ(error, "setValue not implemented yet for pointcurrentMean");
    EXPECT_EQ(write(calibrationUnit, 1, &error), -1);
    EXPECT_EQ(error, "setValue not implemented yet for pointcalibration_unit");
    EXPECT_EQ(write(35, 1, &error), -1);
    EXPECT_EQ(error, "Not supported point 35");
    const ValueCall call = oxtest::callGetValue(*plugin, -1, 0);
    EXPECT_EQ(call.status, -1);
    EXPECT_EQ(call.error, "Not supported point -1");
}

TEST_F(FastPhotometerPlugin, UserFactorOnVersions3And4WritesVersion6) {
    // Each round puts a version 3 or 4 record in the flash and reconnects so it is downloaded.
    // Writing the factor must then store a version 6 record holding 0.75.
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        putImage(photometer, calibrationRecord(version));
        connectTcp();
        std::string error, printed;
        ASSERT_EQ(write(calibrationFactor, 0.75, &error, &printed), 0) << error << printed;
        EXPECT_NE(printed.find("Changing calibration version from " + std::to_string(version) + " to 6\n"),
                  std::string::npos)
            << printed;
        const CalibrationData stored = decoded(photometer.simulator.image());
        EXPECT_EQ(stored.formatVersion(), 6);
        EXPECT_EQ(stored.userFactor(), 0.75);
    }
}

TEST_F(FastPhotometerPlugin, UserFactorOnVersion2IsRefused) {
    putImage(photometer, calibrationRecord(2));
    const auto image = photometer.simulator.image();
    connectTcp();
    // Waits for the download and start to finish before clearing, so only what the refused write
    // sends is left in the list.
    ASSERT_TRUE(photometer.simulator.waitForRequests(5));
    photometer.simulator.clearRequests();
    std::string error;
    EXPECT_EQ(write(calibrationFactor, 2.0, &error), -1);
    EXPECT_EQ(error, "Cannot set user calibration factor for calibration version 2.");
    // Gives any stray stop or bank write time to arrive. After it, the flash, the factor and the
    // streaming must all be as before.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(photometer.requests().empty());
    EXPECT_EQ(photometer.simulator.image(), image);
    EXPECT_EQ(read(calibrationFactor), 1.0);
    EXPECT_TRUE(photometer.simulator.streaming());
}

TEST_F(FastPhotometerPlugin, UserFactorThatIsNoNumberIsRefused) {
    connectTcp();
    ASSERT_TRUE(photometer.simulator.waitForRequests(5));
    photometer.simulator.clearRequests();
    // Non-finite factors are refused before anything is stopped or written to the photometer.
    for (double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        std::string error;
        EXPECT_EQ(write(calibrationFactor, bad, &error), -1);
        EXPECT_NE(error.find("factor"), std::string::npos) << error;
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(photometer.requests().empty()) << "nothing stopped or written";
    EXPECT_EQ(read(calibrationFactor), 1.0);
}

TEST_F(FastPhotometerPlugin, ANegativeTemperatureWindowIsIgnored) {
    photometer.simulator.setTemperatureBytes(0x40, 0x20);
    // With a negative window, the mean keeps a single entry. After the temperature changes, the
    // mean must equal the new reading instead of a mix of old and new values.
    connectTcp({{"average_samples", "100"}, {"sensor_temperature_average_samples", "-5"}});
    ASSERT_TRUE(waitValid());
    // The window keeps its one entry: the mean follows a new temperature
    // at once instead of averaging over everything since the start.
    photometer.simulator.setTemperatureBytes(0x80, 0x00);
    const double later = PhotometerCommandDataResponse2::temperatureFromRaw((0x80 >> 2) << 8);
    EXPECT_TRUE(eventually([&] { return read(sensorTemperature) == later; }));
    // Leaves time for further frames, so the mean is read after the window has seen only the new
    // temperature.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(read(meanSensorTemperature), later);
}

TEST_F(FastPhotometerPlugin, UnloadingStopsAndClosesTheLink) {
    connectTcp();
    ASSERT_TRUE(photometer.simulator.waitForRequests(5));
    photometer.simulator.clearRequests();
    OutputCapture out(1);
    plugin.reset();
    const std::string printed = out.take();
    // Unloading prints exactly these three lines, then sends two stop requests and closes the TCP
    // link.
    EXPECT_EQ(printed,
              "Disconnecting from OXFastPhotometer\n~OXFastPhotometerDriver\n"
              "OXAutomationDriver::~OXAutomationDriver\n");
    EXPECT_TRUE(photometer.simulator.waitForRequests(2));
    EXPECT_EQ(photometer.requests(), (std::vector<std::string>{kStop, kStop}));
    EXPECT_TRUE(eventually([&] { return !photometer.server.tcpConnected(); }));
}

// ---- USB through the fake D2XX library ------------------------------------------------

class FastPhotometerOverUsb : public FastPhotometerPlugin {
protected:
    // The fake D2XX library is set to offer serial FP0042 on the server's pseudo-terminal. The
    // constructor runs before SetUp loads the plug-in.
    FastPhotometerOverUsb() : fake(OXA_FAKE_FTD2XX) {
        fake.setDevices({{"FP0042", "Fast photometer", photometer.server.ptyPath()}});
    }
    testsupport::FakeD2xx fake;
};

TEST_F(FastPhotometerOverUsb, SerialNumberOpensTheUsbDevice) {
    std::string error, printed;
    ASSERT_EQ(configure({{"serial", "FP0042"}, {"average_samples", "1000"}}, &error, &printed), 0) << error << printed;
    EXPECT_NE(printed.find("Trying to connect with OXFastPhotometer with serial number FP0042\n"), std::string::npos);
    ASSERT_TRUE(photometer.simulator.waitForRequests(5));
    EXPECT_EQ(photometer.requests(),
              (std::vector<std::string>{kReadBanks[0], kReadBanks[1], kReadBanks[2], kReadBanks[3], kStart125k}));
    ASSERT_TRUE(waitValid());
    const double expected = calibratedOf(decoded(sim::FastPhotometerSimulator::sampleImage()), kRaw);
    EXPECT_NEAR(read(currentMean), expected, 1e-12 * expected);
    // Polling calls are filtered out. The open must use the serial number and the baud rate,
    // timeouts and USB buffer sizes shown, and leave exactly one handle open.
    const auto calls = fake.callsWithoutPolls();
    for (const char* call :
         {"FT_OpenEx FP0042 1", "FT_SetBaudRate 3000000", "FT_SetTimeouts 0 1000", "FT_SetUSBParameters 8192 8192"})
        EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
    EXPECT_EQ(fake.openHandles(), 1);
}

// Over USB, where the plug-in's writes carry their own times.
TEST_F(FastPhotometerOverUsb, UserFactorOnVersion1WritesVersion5) {
    const CalibrationData original = calibrationRecord(1);
    putImage(photometer, original);
    std::string error, printed;
    ASSERT_EQ(configure({{"serial", "FP0042"}}, &error), 0) << error;
    ASSERT_TRUE(photometer.simulator.waitForRequests(5));
    photometer.simulator.clearRequests();
    // The download's writes are cleared, so the write count below covers only the upload.
    fake.reset();

    ASSERT_EQ(write(calibrationFactor, 2.5, &error, &printed), 0) << error << printed;
    EXPECT_EQ(printed,
              "Calibration version is 1\n"
              "Changing calibration version from 1 to 5\n"
              "Stopping background measurement...\n"
              "Setting new calibration data\n"
              "Writing calibration data to device, trial 1\n"
              "Succesfully written calibration data to device\n"
              "Reset photometer state...\n"
              "Wait 200 ms so photometer can finalize writing calibration data...\n"
              "Starting background measurement... (current status 0)\n"
              "Background measurement started (current status 1)\n"
              "User calibration factor changed\n");
    ASSERT_TRUE(photometer.simulator.waitForRequests(11));
    const auto requests = photometer.simulator.requests();
    std::vector<std::string> names;
    for (const auto& r : requests) names.push_back(requestName(r));
    // Two stops, then an announce and a Request2 for each of banks 28 to 31, then the 125 kHz
    // start.
    EXPECT_EQ(names,
              (std::vector<std::string>{kStop, kStop, kAnnounceBanks[0], "R2 bank 28", kAnnounceBanks[1], "R2 bank 29",
                                        kAnnounceBanks[2], "R2 bank 30", kAnnounceBanks[3], "R2 bank 31", kStart125k}));
    // The pauses as the plug-in made them, between its writes: on a busy
    // machine the photometer may take in a request late and the next one at
    // once.
    const auto calls = fake.calls();
    const auto times = fake.callTimes();
    std::vector<std::chrono::steady_clock::time_point> writes;
    // Times are taken from the fake's FT_Write calls, not from the simulator, so they reflect the
    // plug-in's own pauses.
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].rfind("FT_Write ", 0) == 0) writes.push_back(times[i]);
    ASSERT_EQ(writes.size(), 11u) << "one write a request";
    const auto gap = [&](std::size_t a) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(writes[a + 1] - writes[a]).count();
    };
    // Writes 0 and 1 are the stops and 2 to 9 are the bank steps, so gap(1), from the second stop
    // to the first announce, is left unchecked. gap(9) runs from the last bank to the start. The 5
    // ms allowance covers timer rounding.
    EXPECT_GE(gap(0), 95) << "the stop pair";
    for (std::size_t i = 2; i < 9; ++i) EXPECT_GE(gap(i), 95) << "bank steps 100 ms apart: " << i;
    EXPECT_GE(gap(9), 195) << "200 ms before the restart";

    // The stored record must carry version 5 and factor 2.5 while keeping the original calibration
    // points, and both points must read the new values back.
    const CalibrationData stored = decoded(photometer.simulator.image());
    EXPECT_EQ(stored.formatVersion(), 5);
    EXPECT_EQ(stored.userFactor(), 2.5);
    EXPECT_EQ(stored.calibrationPoints(), original.calibrationPoints());
    EXPECT_EQ(read(calibrationFactor), 2.5);
    EXPECT_EQ(read(calibrationVersion), 5.0);
}

TEST_F(FastPhotometerOverUsb, AFailedStartClosesTheLink) {
    fake.failAfter("FT_Write", 4, 4);  // the four bank reads go out, the start does not
    std::string error, printed;
    // The download completes and only the start fails. configure must then report that failure,
    // close the USB handle and leave the device unconnected.
    EXPECT_EQ(configure({{"serial", "FP0042"}}, &error, &printed), -1);
    EXPECT_EQ(error, "Failed to start background measurement");
    EXPECT_NE(printed.find("Calibration data downloaded successfully!\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Starting background measurement\nFailed to start background measurement!\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(fake.openHandles(), 0) << "the link is closed";
    EXPECT_EQ(oxtest::callGetValue(*plugin, currentMean, 0).error, "OXPhotometer device is not connected!");
}
