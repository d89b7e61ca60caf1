/*
 * Implements the fast photometer device behind the framework's three entry points: setConfig,
 * getValue and setValue each hand their work to a private worker through oxa::guarded, along with
 * the caller's error text buffer. Configuring parses and saves the XML items. connect then drops
 * any previous link, passes the sampling settings to the engine, opens a USB, COM or TCP link,
 * downloads the calibration with retries and starts background measurement. Reads dispatch by
 * point id to scalar, array or unit-text handlers, and writes accept five points.
 * calibrationDownloaded_ is cleared by connect, set by a successful download, and required by
 * changeUserFactor before it rewrites the device's flash.
 */
#include "oxfastphotometer_driver.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <locale>
#include <sstream>
#include <thread>

#include "fastphotometer_table.h"
#include "framework/guarded.h"
#include "platform/exit_order.h"

namespace {

using fastphotometer::PointId;

// The download and upload loops stop after this many failed trials.
constexpr int kDownloadTrials = 10;
constexpr int kUploadTrials = 10;
constexpr int kNoDataWaitMs = 10;
// The link settings the photometer runs with.
constexpr int kBaud = 3000000;
// The read and write timeouts (0 ms and 1000 ms) and the buffer size go unchanged to all three
// connect calls; the buffer size is used for both the read and the write buffer.
constexpr int kReadTimeoutMs = 0;
constexpr int kWriteTimeoutMs = 1000;
constexpr int kBufferBytes = 8192;

const char* const kNotConnected = "OXPhotometer device is not connected!";
const char* const kNoPointValue = "No point value";

// std::endl flushes, so each log line is out before the next engine call starts.
void say(const std::string& line) {
    std::cout << line << std::endl;
}

// Numbers as the "C" locale writes them, whatever global locale the host set.
template <class... Parts>
std::string text(const Parts&... parts) {
    std::ostringstream out;
    // Without this, a host locale with digit grouping could print 3000000 with separators in the
    // log.
    out.imbue(std::locale::classic());
    (out << ... << parts);
    return out.str();
}

// The value cut toward zero, when that is an int (NaN, infinities and values
// beyond the int range have none).
bool truncatedInt(double value, int& result) {
    // trunc would pass NaN and infinities through unchanged, so they are rejected before the range
    // test.
    if (!std::isfinite(value)) return false;
    const double cut = std::trunc(value);
    // Range tested in double before the cast, because converting an out-of-range double to int is
    // undefined; e.g. 3e9 stays 3e9 after trunc, exceeds INT_MAX and gives false, while -2.7 gives
    // -2.
    if (cut < static_cast<double>(INT_MIN) || cut > static_cast<double>(INT_MAX)) return false;
    result = static_cast<int>(cut);
    return true;
}

// For only these points does readArray treat a result shorter than the expected count as a failed
// collection.
bool isCollection(PointId id) {
    return id == PointId::calibratedSamples || id == PointId::flickerModeSamples ||
           id == PointId::flickerModeCurrentSamples;
}

}  // namespace

// Delegates with default Timing: 500 ms between download trials and 200 ms settle after an upload.
OXFastPhotometerDriver::OXFastPhotometerDriver() : OXFastPhotometerDriver(Timing{}) {}

OXFastPhotometerDriver::OXFastPhotometerDriver(const Timing& timing)
    : OXAutomationDriver(0, fastphotometer::caption, fastphotometer::version),
      engine(timing.engine),
      downloadRetryPause_(timing.downloadRetryPause),
      uploadSettle_(timing.uploadSettle) {
    // Registers this object with the framework, then declares its points and config items from the
    // fastphotometer tables.
    registerDriver(this);
    addPoints(fastphotometer::points);
    addConfigItems(fastphotometer::items);
}

OXFastPhotometerDriver::~OXFastPhotometerDriver() {
    // Measurement is stopped before the link is closed, and all exceptions are caught, because one
    // escaping a destructor would terminate the process.
    try {
        say("Disconnecting from OXFastPhotometer");
        engine.stopMeasurement();
        engine.disconnect();
        say("~OXFastPhotometerDriver");
    } catch (...) {
        // Unloading goes on whatever the link says.
    }
}

bool OXFastPhotometerDriver::isConnected() {
    return engine.isConnected();
}

int OXFastPhotometerDriver::setConfig(const char* xml, char* errorText) {
    // All three entry points pass through oxa::guarded with the same errorText buffer the worker
    // writes to.
    return oxa::guarded(this, errorText, [&] { return configure(xml, errorText); });
}

int OXFastPhotometerDriver::getValue(int pointId, PointValue* value, char* errorText) {
    return oxa::guarded(this, errorText, [&] { return readPoint(pointId, value, errorText); });
}

int OXFastPhotometerDriver::setValue(int pointId, PointValue* value, char* errorText) {
    return oxa::guarded(this, errorText, [&] { return writePoint(pointId, value, errorText); });
}

// ---- configuration and connection ---------------------------------------------------

int OXFastPhotometerDriver::configure(const char* xml, char* errorText) {
    // A null document is parsed as an empty string, since constructing a std::string from a null
    // pointer is undefined.
    std::istringstream in(xml ? xml : "");
    // Numbers in the XML parse the same whatever global locale the host set.
    in.imbue(std::locale::classic());
    // On a parse failure nothing is saved and no connection is tried.
    if (readConfiguration(in, errorText) != 0) return -1;
    const std::string serial = configValue<std::string>("serial").value;
    const int port = configValue<int>("port").value;
    const std::string tcpAddress = configValue<std::string>("tcp_address").value;
    const int tcpPort = configValue<int>("tcp_port").value;
    // Saved before connecting, so the settings persist even when the connection below fails.
    save_config(configFilePath());
    return connect(serial, port, tcpAddress, tcpPort, errorText) ? 0 : -1;
}

bool OXFastPhotometerDriver::connect(const std::string& serial, int port, const std::string& tcpAddress, int tcpPort,
                                     char* errorText) {
    // Cleared first, so a failed or partial reconnect never leaves a claim that the device's own
    // calibration is held.
    calibrationDownloaded_ = false;
    if (engine.isConnected()) {
        engine.stopMeasurement();
        engine.disconnect();
    }
    // This decides whether a failed calibration download aborts the connection or lets measuring
    // go on with the cleared record.
    const bool ignoreDownloadError = configValue<bool>("ignore_calibration_download_error").value;

    const int averageSamples = configValue<int>("average_samples").value;
    say(text("Settings config item average_samples to value ", averageSamples));
    engine.setAverageSamples(averageSamples);

    const int temperatureSamples = configValue<int>("sensor_temperature_average_samples").value;
    say(text("Settings config item sensor_temperature_average_samples to value ", temperatureSamples));
    // A negative count is ignored like 0, not taken as a window of about
    // four thousand million entries.
    engine.setSensorTemperatureAverageSamples(temperatureSamples < 0 ? 0u : static_cast<unsigned>(temperatureSamples));

    const int collectSamples = configValue<int>("collect_samples").value;
    say(text("Settings config item collect_samples to value ", collectSamples));
    engine.setCollectSamples(collectSamples);

    const int option1 = configValue<int>("measurement_options_1").value;
    const int option2 = configValue<int>("measurement_options_2").value;
    say(text("Setting config item measurement_options_1 to value ", option1));
    say(text("Setting config item measurement_options_2 to value ", option2));
    // Only the low 8 bits of each option are kept; e.g. 0x1FF becomes 0xFF and 256 becomes 0.
    engine.setMeasurementOptions(static_cast<std::uint8_t>(option1 & 0xFF), static_cast<std::uint8_t>(option2 & 0xFF));

    const int mode = configValue<int>("mode").value;
    say(text("Settings config item MODE to value ", mode));
    // The configured mode 1..4 maps to engine mode 0..3; an out-of-range mode fails before any
    // link is opened, although the settings above have already reached the engine.
    if (mode < 1 || mode > 4) {
        say(text("Unknown measure mode", mode));
        setError(errorText, "Unknown measure mode");
        return false;
    }
    engine.setMode(mode - 1);

    say(text("Setting no data wait to ", kNoDataWaitMs, " ms"));
    // A non-empty serial wins over a port, and a port over TCP; TCP needs both a non-empty address
    // and a nonzero port.
    if (!serial.empty()) {
        say("Setting usb device parameters (read timeout 0 ms, write timeout 1000 ms, read/write buffers 8 kB)");
        say("Trying to connect with OXFastPhotometer with serial number " + serial);
        engine.connectUsb("", serial, kBaud, kReadTimeoutMs, kWriteTimeoutMs, kBufferBytes, kBufferBytes);
    } else if (port != 0) {
        say("Setting COM port parameter (read timeout 0 ms, write timeout 1000 ms, read/write buffers 8 kB)");
        say(text("Trying to connect with OXFastPhotometer on COM port ", port));
        engine.connectSerialPort(port, kBaud, kReadTimeoutMs, kWriteTimeoutMs, kBufferBytes, kBufferBytes);
    } else if (!tcpAddress.empty() && tcpPort != 0) {
        say(text("Trying to connect with OXFastPhotometer on TCP address ", tcpAddress, " port ", tcpPort));
        engine.connectTcp(tcpAddress, tcpPort, kReadTimeoutMs, kWriteTimeoutMs, kBufferBytes, kBufferBytes);
    } else {
        say("Error! Unknown connection settings for OXFastPhotometer!");
        setError(errorText, "Unknown connection settings for OXFastPhotometer!");
        return false;
    }
    // On the link just made: the one before it is gone, and the default
    // 50 ms would drain a pseudo-terminal barely faster than the stream.
    engine.setNoDataWait(kNoDataWaitMs);

    say("Connecting with device");
    // This failure returns without calling disconnect.
    if (!engine.open()) {
        say("Failed to connect with OXFastPhotometer");
        setError(errorText, "Failed to connect with OXFastPhotometer");
        return false;
    }
    say("Connected with OXFastPhotometer");

    say("Clear old calibration data...");
    // Cleared before downloading, so an ignored download failure leaves the cleared record in the
    // engine, not the previous device's.
    engine.clearCalibration();
    say("Downloading calibration data from the device flash memory...");
    if (!downloadWithRetries(ignoreDownloadError, errorText)) return false;

    say("Starting background measurement");
    // On failure the link is closed, so isConnected reports false and every point read fails with
    // the not-connected error.
    if (!engine.startMeasurement()) {
        engine.disconnect();
        say("Failed to start background measurement!");
        setError(errorText, "Failed to start background measurement");
        return false;
    }
    say("Background measurement started");
    return true;
}

bool OXFastPhotometerDriver::downloadWithRetries(bool ignoreFailure, char* errorText) {
    std::string report;
    // Trials count from 1; the loop is left only by break on TransferOk or by one of the returns
    // inside it.
    for (int trial = 1;; ++trial) {
        const int code = engine.downloadCalibration();
        if (code == OXFastPhotometer::TransferOk) break;
        const std::string line =
            text("Download trial", trial, " : failed to download calibration data! Error code ", code);
        say(line);
        // Every failed trial's line is collected, so the error text lists the codes of all trials.
        report += line + "\n";
        // No more trials once the plug-in's end has begun.
        if (trial == kDownloadTrials || platform::endUnderWay()) {
            // calibrationDownloaded_ stays false on this path, so changeUserFactor will refuse to
            // upload until a later connect downloads successfully.
            if (ignoreFailure) return true;  // measuring with the cleared record
            engine.disconnect();
            setError(errorText, report);
            return false;
        }
        // The pause falls only between trials, never after the last one.
        std::this_thread::sleep_for(downloadRetryPause_);
    }
    calibrationDownloaded_ = true;
    say("Calibration data downloaded successfully!");
    printCalibration();
    return true;
}

void OXFastPhotometerDriver::printCalibration() const {
    // A copy of the engine's record, taken once so all lines describe the same record.
    const CalibrationData record = engine.calibration();
    // The int casts make fields of character type print as numbers rather than as characters.
    say(text("Calibration version ", static_cast<int>(record.formatVersion())));
    say(text("Calibration date ", record.year(), "-", static_cast<int>(record.month()), "-",
             static_cast<int>(record.day()), " ", static_cast<int>(record.hour()), ":",
             static_cast<int>(record.minute()), ":", static_cast<int>(record.second())));
    say("Calibration unit " + record.unit());
    say(text("Number of calibration points ", record.pointCount()));
    say(text("Factory calibration ", record.factoryFactor()));
    say(text("Factory calibration offset ", record.factoryOffset()));
    say(text("User calibration factor ", record.userFactor()));
}

// ---- points ---------------------------------------------------------------------------

int OXFastPhotometerDriver::readPoint(int pointId, PointValue* value, char* errorText) {
    // When no link is open, the value (if given) is zeroed and -1 returned, even for array and
    // text size queries.
    if (!engine.isConnected()) {
        if (value) value->value = 0.0;
        setError(errorText, kNotConnected);
        return -1;
    }
    const Point& point = findPoint(pointId);
    switch (static_cast<PointId>(point.id)) {
        case PointId::calibratedSamples:
        case PointId::flickerModeSamples:
        case PointId::flickerModeCurrentSamples:
        case PointId::calibratedSamplesBackward:
        case PointId::currentSamplesBackward:
        case PointId::spectralWavelengths:
        case PointId::spectralValues:
            // Array and text points accept a null value: it asks for the byte size needed,
            // returned as the result.
            return readArray(point, value, errorText);
        case PointId::calibrationUnit:
            return readUnit(point, value, errorText);
        default:
            break;
    }
    // Scalar points have no size query, so a null value is an error.
    if (!value) {
        setError(errorText, kNoPointValue);
        return -1;
    }
    return readScalar(point, *value, errorText);
}

int OXFastPhotometerDriver::readScalar(const Point& point, PointValue& value, char* errorText) {
    const CalibrationData& record = engine.calibration();
    // Set to false by forwardMean and forwardCurrentMean when no samples were collected.
    bool ok = true;
    double v = 0.0;
    double currentScale = 1.0;
    switch (static_cast<PointId>(point.id)) {
        case PointId::currentMean:
            v = engine.currentMean();
            break;
        case PointId::currentMeanValid:
            v = engine.currentMeanValid() ? 1.0 : 0.0;
            break;
        case PointId::forwardMean:
            v = engine.forwardMean(ok);
            if (!ok) {
                value.value = 0.0;
                setError(errorText, "OXPhotometer not samples collected to calculate forward samples mean!");
                return -1;
            }
            break;
        case PointId::sensorTemperature:
            v = engine.sensorTemperature();
            break;
        case PointId::lostPackets:
            v = static_cast<double>(engine.lostPackets());
            break;
        case PointId::averageSeconds:
            v = engine.averageSeconds();
            break;
        case PointId::averageMilliseconds:
            v = engine.averageMilliseconds();
            break;
        case PointId::samplingFrequency:
            v = engine.samplingFrequency();
            break;
        case PointId::calibratedSamplesCount:
            v = engine.collectSamples();
            break;
        case PointId::flickerMode:
            v = engine.flickerMode();
            break;
        case PointId::flickerModeDecimateByAveraging:
            v = engine.flickerDecimateByAveraging() ? 1.0 : 0.0;
            break;
        case PointId::flickerModeFrequency:
            v = engine.flickerFrequency();
            break;
        case PointId::flickerModeTimeS:
            v = engine.flickerTimeS();
            break;
        case PointId::flickerModeTimeMs:
            v = engine.flickerTimeMs();
            break;
        case PointId::isCalibrated:
            v = record.isCalibrated() ? 1.0 : 0.0;
            break;
        case PointId::calibrationFactor:
            v = engine.calibrationFactor();
            break;
        case PointId::averageSamplesCount:
            v = engine.averageSamples();
            break;
        case PointId::calibrationVersion:
            // An uncalibrated record reads 0 for its version and dark current.
            v = record.isCalibrated() ? record.formatVersion() : 0;
            break;
        case PointId::calibrationDarkCurrent:
            v = record.isCalibrated() ? record.darkCurrent() : 0.0;
            break;
        // The fall-through multiplies the microampere mean cumulatively: femto 1000 three times =
        // 1e9, pico 1e6, nano 1e3, micro 1; e.g. 0.002 µA reads 2000 pA.
        case PointId::forwardCurrentMeanInFemtoAmp:
            currentScale *= 1000.0;
            [[fallthrough]];
        case PointId::forwardCurrentMeanInPicoAmp:
            currentScale *= 1000.0;
            [[fallthrough]];
        case PointId::forwardCurrentMeanInNanoAmp:
            currentScale *= 1000.0;
            [[fallthrough]];
        case PointId::forwardCurrentMeanInMicroAmp:
            v = engine.forwardCurrentMean(ok);
            if (!ok) {
                value.value = 0.0;
                setError(errorText, "OXPhotometer no samples collected to calculate forward current mean!");
                return -1;
            }
            v *= currentScale;
            break;
        case PointId::meanSensorTemperature:
            v = engine.meanSensorTemperature();
            break;
        case PointId::deviceWithTempStabilization:
            // The bool converts to 1.0 or 0.0.
            v = record.hasTemperatureStabilization();
            break;
        case PointId::deviceTempStabilizationThreshold:
            v = record.temperatureThreshold();
            break;
        case PointId::isDeviceTempStabilized:
            v = engine.isDeviceTempStabilized() ? 1.0 : 0.0;
            break;
        default:
            // Any id with no case here, including the array and unit points if they reach it, is
            // rejected with its number.
            setError(errorText, text("Not supported point ", point.id));
            return -1;
    }
    value.value = v;
    return 0;
}

int OXFastPhotometerDriver::readArray(const Point& point, PointValue* value, char* errorText) {
    const auto id = static_cast<PointId>(point.id);
    // readPoint sends only the seven array ids here, so each default branch serves spectralValues.
    std::int64_t count = 0;
    switch (id) {
        case PointId::calibratedSamples:
            // The expected size comes from the engine's settings: collectSamples for calibrated
            // samples, flickerSampleCount for both flicker arrays, averageSamples for both
            // backward arrays.
            count = engine.collectSamples();
            break;
        case PointId::flickerModeSamples:
        case PointId::flickerModeCurrentSamples:
            count = engine.flickerSampleCount();
            break;
        case PointId::calibratedSamplesBackward:
        case PointId::currentSamplesBackward:
            count = engine.averageSamples();
            break;
        case PointId::spectralWavelengths:
            count = static_cast<std::int64_t>(engine.spectralData().wavelengths.size());
            break;
        default:
            count = static_cast<std::int64_t>(engine.spectralData().values.size());
            break;
    }
    // Counted in 64 bits: the byte count of a large collection passes an int.
    const std::int64_t bytes = count * static_cast<std::int64_t>(sizeof(double));
    // E.g. 300,000,000 values need 2,400,000,000 bytes, above INT_MAX, so the size could not be
    // returned as an int and the read fails.
    if (bytes > INT_MAX) {
        setError(errorText, text("array of ", count, " values for point ", point.name, " needs ", bytes,
                                 " bytes, more than a size can say"));
        return -1;
    }
    // Size query: e.g. collect_samples 1000 returns 8000.
    if (!value) return static_cast<int>(bytes);
    if (!value->array) {
        setError(errorText, "array pointer not allocated for point " + point.name);
        return -1;
    }
    if (value->arraySize < bytes) {  // a negative size included
        setError(errorText, text("passed array size ", value->arraySize, " for point ", point.name,
                                 " is not valid, should be at least ", bytes));
        return -1;
    }

    std::vector<double> data;
    switch (id) {
        case PointId::calibratedSamples:
            data = engine.calibratedSamples();
            break;
        case PointId::flickerModeSamples:
            data = engine.flickerSamples();
            break;
        case PointId::flickerModeCurrentSamples:
            data = engine.flickerCurrentSamples();
            break;
        case PointId::calibratedSamplesBackward:
            data = engine.calibratedSamplesBackward();
            break;
        case PointId::currentSamplesBackward:
            data = engine.currentSamplesBackward();
            break;
        case PointId::spectralWavelengths:
            data = engine.spectralData().wavelengths;
            break;
        default:
            data = engine.spectralData().values;
            break;
    }
    // A collection that timed out or lost its link delivers nothing: say so
    // rather than leave the caller's old contents looking like samples.
    if (isCollection(id) && static_cast<std::int64_t>(data.size()) < count) {
        setError(errorText, "samples could not be collected for point " + point.name);
        return -1;
    }
    // At most the caller's room and at most the data are copied; caller bytes beyond what is
    // copied keep their old contents.
    const std::size_t room = static_cast<std::size_t>(value->arraySize) / sizeof(double);
    const std::size_t n = std::min(data.size(), room);
    // An empty result copies nothing, which also keeps memcpy away from the data pointer of an
    // empty vector.
    if (n > 0) std::memcpy(value->array, data.data(), n * sizeof(double));
    return 0;
}

int OXFastPhotometerDriver::readUnit(const Point& point, PointValue* value, char* errorText) {
    // The size query returns the fixed unitTextBytes, not the length of the current unit.
    if (!value) return fastphotometer::unitTextBytes;
    const std::string unit = engine.calibration().unit();
    // One byte more for the terminating zero; e.g. unit "lx" needs 3.
    const std::int64_t needed = static_cast<std::int64_t>(unit.size()) + 1;
    if (!value->text) {
        setError(errorText, "text pointer not allocated for point " + point.name);
        return -1;
    }
    if (value->textSize < needed) {
        setError(errorText, text("passed text size ", value->textSize, " for point ", point.name,
                                 " is not valid, should be at least ", needed));
        return -1;
    }
    // The copy includes the terminating zero that c_str provides.
    std::memcpy(value->text, unit.c_str(), static_cast<std::size_t>(needed));
    return 0;
}

int OXFastPhotometerDriver::writePoint(int pointId, PointValue* value, char* errorText) {
    // Unlike readPoint, nothing is written to the value when there is no link.
    if (!engine.isConnected()) {
        setError(errorText, kNotConnected);
        return -1;
    }
    const Point& point = findPoint(pointId);
    const auto id = static_cast<PointId>(point.id);
    // Only these five points are writable; every other id is refused before the value is examined.
    switch (id) {
        case PointId::calibratedSamplesCount:
        case PointId::flickerMode:
        case PointId::averageSamplesCount:
        case PointId::flickerModeDecimateByAveraging:
        case PointId::calibrationFactor:
            break;
        default:
            setError(errorText, "setValue not implemented yet for point" + point.name);
            return -1;
    }
    if (!value) {
        setError(errorText, kNoPointValue);
        return -1;
    }
    if (id == PointId::flickerModeDecimateByAveraging) {
        // Any nonzero value enables decimation, NaN included, because NaN != 0.0 is true.
        engine.setFlickerDecimateByAveraging(value->value != 0.0);
        return 0;
    }
    if (id == PointId::calibrationFactor) return changeUserFactor(value->value, errorText);

    int n = 0;
    // The value is cut toward zero: 2.9 sets 2, -1.5 sets -1; NaN, infinities and values beyond
    // the int range are refused.
    if (!truncatedInt(value->value, n)) {
        setError(errorText, text("Value ", value->value, " for point ", point.name, " is not a valid integer"));
        return -1;
    }
    if (id == PointId::calibratedSamplesCount)
        engine.setCollectSamples(n);
    else if (id == PointId::flickerMode)
        engine.setFlickerMode(n);
    else
        engine.setAverageSamples(n);
    return 0;
}

int OXFastPhotometerDriver::changeUserFactor(double factor, char* errorText) {
    // A factor that is no number would make every converted value NaN, and
    // stay so in the device's flash.
    if (!std::isfinite(factor)) {
        setError(errorText, text("User calibration factor ", factor, " is not valid"));
        return -1;
    }
    // Without the device's own record (its download failed and was ignored)
    // an upload would replace the device's calibration by the defaults.
    if (!calibrationDownloaded_) {
        setError(errorText, "Cannot set user calibration factor: calibration data was not downloaded from the device");
        return -1;
    }

    // A copy is modified, so the engine keeps its record until setCalibration below.
    CalibrationData record = engine.calibration();
    record.setUserFactor(factor);
    const int version = record.formatVersion();
    say(text("Calibration version is ", version));
    // Format 1 becomes 5, formats 3 and 4 become 6, format 2 is refused before the device is
    // touched, and any other version is uploaded as it is.
    switch (version) {
        case 1:
            say("Changing calibration version from 1 to 5");
            record.setVersion(5);
            break;
        case 2: {
            const char* refused = "Cannot set user calibration factor for calibration version 2.";
            say(refused);
            setError(errorText, refused);
            return -1;
        }
        case 3:
            say("Changing calibration version from 3 to 6");
            record.setVersion(6);
            break;
        case 4:
            say("Changing calibration version from 4 to 6");
            record.setVersion(6);
            break;
        default:
            break;
    }

    say("Stopping background measurement...");
    // Measurement is stopped before the record is replaced and written; a failure returns with the
    // engine's calibration unchanged.
    if (!engine.stopMeasurement()) {
        const char* failed = "Failed to stop background measurement while applying new user calibration factor!";
        say(failed);
        setError(errorText, failed);
        return -1;
    }
    say("Setting new calibration data");
    engine.setCalibration(record);

    // Unlike the download, upload trials follow each other with no pause.
    for (int trial = 1;; ++trial) {
        say(text("Writing calibration data to device, trial ", trial));
        const int code = engine.uploadCalibration();
        if (code == OXFastPhotometer::TransferOk) break;
        say(text("Failed to write calibration data to device, error code ", code));
        // After the last failed trial, -1 is returned with measurement stopped and the engine
        // holding the new record.
        if (trial == kUploadTrials) {
            const std::string failed =
                text("Failed to write to device calibration data with new user calibration factor. Error code ", code);
            say(failed);
            setError(errorText, failed);
            return -1;
        }
    }
    say("Succesfully written calibration data to device");
    say("Reset photometer state...");
    // The state is reset, then the settle pause (200 ms by default) runs before measurement
    // restarts.
    engine.resetState();
    say("Wait 200 ms so photometer can finalize writing calibration data...");
    std::this_thread::sleep_for(uploadSettle_);

    say(text("Starting background measurement... (current status ", engine.isRunning() ? 1 : 0, ")"));
    if (!engine.startMeasurement()) {
        const char* failed = "Failed to start background measurement while applying new user calibration factor!";
        say(failed);
        setError(errorText, failed);
        return -1;
    }
    say(text("Background measurement started (current status ", engine.isRunning() ? 1 : 0, ")"));
    say("User calibration factor changed");
    return 0;
}
