/*
 * Drives the fast photometer over a replaceable serial, USB or TCP link. Host-thread calls send
 * start, stop and flash requests, while frames arriving on the link's reader thread are decoded in
 * onNewRawData and handed to the sample windows under stateMutex_. Every sample goes through the
 * shared conversion table built from calibration_, which is swapped only under that lock. The
 * series and flash methods poll with pause until the handler reports progress, with
 * waitingForFlash_ under flashMutex_ as the handshake for bank reads. A link must be connected and
 * opened before a measurement starts, and before any series or transfer call returns data.
 */
#include "oxfastphotometer.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "links/serial_data_connection.h"
#include "links/tcp_data_connection.h"
#include "platform/exit_order.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Poll interval of waitSamples; every wait sleeps at least this long before its first check.
constexpr milliseconds kSamplePoll{10};
// Poll interval of waitFlashData.
constexpr milliseconds kFlashPoll{20};
// The calibration image occupies four consecutive flash banks, 28 to 31, copied in order at
// offsets of kFlashBankSize bytes each.
constexpr int kFirstBank = 28;
constexpr int kBanks = 4;

// Nominal rate of each measurement mode in Hz; unknown modes give 1.0 rather than 0, so the
// divisions by the sampling frequency stay finite.
double samplingFrequencyOfMode(int mode) {
    switch (mode) {
        case 0:
            return 1000.0;
        case 1:
            return 10000.0;
        case 2:
            return 100000.0;
        case 3:
            return 125000.0;
        default:
            return 1.0;
    }
}

// Entries of the two flicker tables for flicker modes 1 .. 12 at 125 and
// 100 kHz; modes 0 and 1 of the measurement never decimate.
constexpr unsigned kDecimation125k[] = {1, 2, 4, 8, 16, 31, 62, 123, 245, 4, 4, 4};
// Indexed by flicker mode minus 1: mode 3 with flicker 8 takes kDecimation125k[7] = 123, about
// 1016 Hz from 125 kHz.
constexpr unsigned kDecimation100k[] = {1, 2, 3, 7, 13, 25, 49, 98, 196, 4, 4, 4};

}  // namespace

// Default timing with a serial link.
OXFastPhotometer::OXFastPhotometer() : OXFastPhotometer(Timing{}) {}

OXFastPhotometer::OXFastPhotometer(const Timing& timing)
    : OXFastPhotometer(timing, std::make_unique<SerialDataConnection>()) {}

// records_ starts with room for one response-2 frame; the table is installed before the link
// exists, so the data handler never finds table_ empty.
OXFastPhotometer::OXFastPhotometer(const Timing& timing, std::unique_ptr<DataConnection> link)
    : timing_(timing), records_(kResponse2SampleCount) {
    installTable(calibration_);
    replaceLink(std::move(link));
}

// Destroying the link through replaceLink stops its reader before any member the handler uses is
// destroyed.
OXFastPhotometer::~OXFastPhotometer() {
    replaceLink(nullptr);
}

// ---- link ------------------------------------------------------------------------

void OXFastPhotometer::replaceLink(std::unique_ptr<DataConnection> link) {
    // The old link is destroyed, its reader joined, while link_ still points
    // at it: a handler call still running on that reader uses a live link.
    // Only then does the pointer change.
    if (link_) {
        // Calls the deleter directly, then release() drops the pointer that now dangles without
        // deleting it a second time.
        link_.get_deleter()(link_.get());
        (void)link_.release();
    }
    // A null link leaves the driver without one: open, isConnected and every data call then report
    // failure or return nothing.
    if (!link) return;
    link->setMode(1);
    auto rawData =
        std::make_unique<NewRawDataAvailableFunctor<OXFastPhotometer>>(this, &OXFastPhotometer::onNewRawData);
    auto error = std::make_unique<InputDeviceErrorFunctor<OXFastPhotometer>>(this, &OXFastPhotometer::onInputError);
    // The link keeps only raw pointers to the functors, so they are moved into members right after
    // it to live exactly as long as it.
    link->setNewRawDataAvailable(rawData.get());
    link->setErrorCallback(error.get());
    link_ = std::move(link);
    rawDataCallback_ = std::move(rawData);
    errorCallback_ = std::move(error);
}

// Each connect call only configures a new link and replaces the old one; open() must still be
// called.
void OXFastPhotometer::connectSerialPort(int comPort, int baud, int readTimeoutMs, int writeTimeoutMs,
                                         int inBufferBytes, int outBufferBytes) {
    auto link = std::make_unique<SerialDataConnection>();
    link->configureSerialPort(comPort, baud, readTimeoutMs, writeTimeoutMs, inBufferBytes, outBufferBytes);
    replaceLink(std::move(link));
}

void OXFastPhotometer::connectUsb(const std::string& description, const std::string& serialNumber, int baud,
                                  int readTimeoutMs, int writeTimeoutMs, int inBufferBytes, int outBufferBytes) {
    auto link = std::make_unique<SerialDataConnection>();
    link->configureUsb(description, serialNumber, baud, readTimeoutMs, writeTimeoutMs, inBufferBytes, outBufferBytes);
    replaceLink(std::move(link));
}

void OXFastPhotometer::connectTcp(const std::string& address, int port, int readTimeoutMs, int writeTimeoutMs,
                                  int inBufferBytes, int outBufferBytes) {
    auto link = std::make_unique<TCPDataConnection>();
    link->configureTcp(address, port, readTimeoutMs, writeTimeoutMs, inBufferBytes, outBufferBytes);
    replaceLink(std::move(link));
}

// The observer runs on the reader thread with stateMutex_ held, so it must not call a method of
// this class that takes that lock, because std::mutex is not recursive.
void OXFastPhotometer::observeRecords(RecordObserver observer) {
    std::lock_guard<std::mutex> state(stateMutex_);
    recordObserver_ = std::move(observer);
}

bool OXFastPhotometer::open() {
    return link_ && link_->open();
}

bool OXFastPhotometer::isConnected() const {
    return linkOpen();
}

bool OXFastPhotometer::linkOpen() const {
    return link_ && link_->isOpen();
}

// Stops first, while the link can still carry the stop frames.
void OXFastPhotometer::disconnect() {
    if (!linkOpen()) return;
    if (running_) stopMeasurement();
    link_->close();
}

void OXFastPhotometer::setNoDataWait(int ms) {
    if (link_) link_->setNoDataWait(ms);
}

int OXFastPhotometer::noDataWait() const {
    return link_ ? link_->noDataWait() : 0;
}

bool OXFastPhotometer::writeFrame(const ByteList& frame) {
    return link_ && link_->write(frame);
}

void OXFastPhotometer::pause(milliseconds duration) const {
    std::this_thread::sleep_for(duration);
}

// ---- measurement ---------------------------------------------------------------------

void OXFastPhotometer::updateSamplingFrequency() {
    // Nominal rate only; the data handler later overwrites it with the rate each frame reports.
    samplingFrequency_ = samplingFrequencyOfMode(mode_);
}

// Clears any partial frame in the decoder, restarts the frame count so indices begin at 0, and
// empties the windows.
void OXFastPhotometer::resetForStart() {
    std::lock_guard<std::mutex> state(stateMutex_);
    decoder_.reset();
    frameCounter_.reset();
    samples_.resetWindows();
    sensorTemperature_ = 0.0;
}

// A call while running returns true without sending the request again; flush discards pending
// bytes before the start.
bool OXFastPhotometer::startMeasurement() {
    if (!linkOpen()) return false;
    if (running_) return true;
    if (!link_->flush()) return false;
    resetForStart();
    PhotometerCommandDataRequest1 start;  // command 3 unless the mode names another
    switch (mode_) {
        case 0:
            start.command = PhotometerRequest::Start1kHz;
            break;
        case 1:
            start.command = PhotometerRequest::Start10kHz;
            break;
        case 2:
            start.command = PhotometerRequest::Start100kHz;
            break;
        case 3:
            start.command = PhotometerRequest::Start125kHz;
            break;
        default:
            break;
    }
    // Options set by setMeasurementOptions take effect only at the next start.
    start.p1 = measurementOption1_;
    start.p2 = measurementOption2_;
    // Running before the request goes out: the photometer answers at once,
    // and its first frames must not be taken for bytes left from before the
    // start (which the data handler drops while stopped).
    running_ = true;
    // On a failed write running_ is cleared again, so the handler goes back to dropping bytes.
    if (!writeFrame(start.encode())) {
        running_ = false;
        return false;
    }
    return true;
}

// The stop request is sent twice with a pause between them; if either write fails running_ stays
// true and false is returned.
bool OXFastPhotometer::stopMeasurement() {
    if (!running_) return true;
    const ByteList stop = encodeRequest1(PhotometerRequest::Stop, 0, 0);
    if (!writeFrame(stop)) return false;
    pause(timing_.commandPause);
    if (!writeFrame(stop)) return false;
    running_ = false;
    return true;
}

// The mode and its nominal rate are stored even when stopped, and the next start uses them.
bool OXFastPhotometer::setMode(const int& mode) {
    if (mode == mode_) return true;
    mode_ = mode;
    updateSamplingFrequency();
    if (!linkOpen() || !running_) return true;
    if (!stopMeasurement()) return false;
    pause(timing_.commandPause);
    if (!startMeasurement()) return false;
    // Set again after the restart because frames handled meanwhile may have replaced it with the
    // rate they reported.
    updateSamplingFrequency();
    return true;
}

// Under the state lock because the reader thread accumulates into samples_.
void OXFastPhotometer::setAverageSamples(const int& n) {
    std::lock_guard<std::mutex> state(stateMutex_);
    samples_.setAverageSamples(n);
}

void OXFastPhotometer::setSensorTemperatureAverageSamples(unsigned n) {
    std::lock_guard<std::mutex> state(stateMutex_);
    samples_.setTemperatureAverageSamples(n);
}

void OXFastPhotometer::setCollectSamples(int n) {
    // No list has a negative size.
    if (n < 0) return;
    // Read by calibratedSamples; zero gives an empty collection.
    collectSamples_ = n;
}

void OXFastPhotometer::setMeasurementOptions(std::uint8_t p1, std::uint8_t p2) {
    measurementOption1_ = p1;
    measurementOption2_ = p2;
}

void OXFastPhotometer::resetState() {
    std::lock_guard<std::mutex> state(stateMutex_);
    samples_.resetWindows();
    sensorTemperature_ = 0.0;
}

// ---- values ----------------------------------------------------------------------------

double OXFastPhotometer::currentMean() const {
    std::lock_guard<std::mutex> state(stateMutex_);
    return samples_.currentMean();
}

bool OXFastPhotometer::currentMeanValid() const {
    std::lock_guard<std::mutex> state(stateMutex_);
    return samples_.currentMeanValid();
}

std::vector<double> OXFastPhotometer::calibratedSamplesBackward() const {
    if (!linkOpen()) return {};
    std::lock_guard<std::mutex> state(stateMutex_);
    return samples_.calibratedWindow();
}

std::vector<double> OXFastPhotometer::currentSamplesBackward() const {
    if (!linkOpen()) return {};
    std::lock_guard<std::mutex> state(stateMutex_);
    return samples_.currentWindow();
}

double OXFastPhotometer::sensorTemperature() const {
    std::lock_guard<std::mutex> state(stateMutex_);
    return sensorTemperature_;
}

double OXFastPhotometer::meanSensorTemperature() const {
    std::lock_guard<std::mutex> state(stateMutex_);
    return samples_.meanTemperature();
}

// Without temperature stabilization in the record this is always true; otherwise the mean sensor
// temperature must reach the threshold.
bool OXFastPhotometer::isDeviceTempStabilized() const {
    if (!calibration_.hasTemperatureStabilization()) return true;
    return meanSensorTemperature() >= calibration_.temperatureThreshold();
}

std::uint64_t OXFastPhotometer::lostPackets() const {
    std::lock_guard<std::mutex> state(stateMutex_);
    return frameCounter_.lost;
}

int OXFastPhotometer::averageSamples() const {
    std::lock_guard<std::mutex> state(stateMutex_);
    return samples_.averageSamples();
}

// For example, 1000 samples at 10 kHz give 0.1 s.
double OXFastPhotometer::averageSeconds() const {
    return averageSamples() / samplingFrequency();
}

double OXFastPhotometer::averageMilliseconds() const {
    return averageSamples() / samplingFrequency() * 1000.0;
}

// Flicker modes outside 1..12 and measurement modes other than 2 and 3 never decimate.
unsigned OXFastPhotometer::flickerDecimation() const {
    const int flicker = flickerMode_, mode = mode_;
    if (flicker < 1 || flicker > 12) return 1;
    const auto entry = static_cast<std::size_t>(flicker - 1);
    if (mode == 3) return kDecimation125k[entry];
    if (mode == 2) return kDecimation100k[entry];
    return 1;
}

// Modes 2 and 3 take longer series for flicker modes 10 to 12 (mode 3 with flicker 11: 1884160);
// every other case takes 16384.
int OXFastPhotometer::flickerSampleCount() const {
    const int flicker = flickerMode_, mode = mode_;
    if (mode == 3) {
        if (flicker == 10) return 32768;
        if (flicker == 11) return 1884160;
        if (flicker == 12) return 5636096;
    } else if (mode == 2) {
        if (flicker == 10) return 32768;
        if (flicker == 11) return 1507328;
        if (flicker == 12) return 4505600;
    }
    return 16384;
}

double OXFastPhotometer::flickerFrequency() const {
    return samplingFrequency() / flickerDecimation();
}

// Mode 3 with flicker 11: decimation 4 gives 31250 Hz, and 1884160 / 31250 is about 60.29 s.
double OXFastPhotometer::flickerTimeS() const {
    return flickerSampleCount() / (samplingFrequency() / flickerDecimation());
}

double OXFastPhotometer::flickerTimeMs() const {
    return flickerSampleCount() * 1000.0 / (samplingFrequency() / flickerDecimation());
}

// ---- series ----------------------------------------------------------------------------

template <class Done>
bool OXFastPhotometer::waitSamples(std::uint64_t samples, Done done) {
    // Twice the time the samples take, at least the floor; 64-bit, since
    // large counts at 1 kHz pass an int.
    const double x = static_cast<double>(samples) * 1000.0 / samplingFrequency();
    // For example, 5000 samples at 1 kHz give x = 5000 ms and a limit of 10000 ms, unless
    // collectionFloor is longer.
    const auto limit = std::max<std::int64_t>(timing_.collectionFloor.count(), 2 * std::llround(x));
    const auto start = Clock::now();
    for (;;) {
        pause(kSamplePoll);
        {
            std::lock_guard<std::mutex> state(stateMutex_);
            // Checked under the state lock because the handler advances the same counters on the
            // reader thread.
            if (done()) return true;
        }
        // Samples that cannot come are not waited for, nor any once the
        // plug-in's end has begun.
        if (!running_ || !linkOpen() || platform::endUnderWay()) return false;
        // A false result means the wanted samples did not arrive in time; the partial data stays
        // in samples_.
        if (std::chrono::duration_cast<milliseconds>(Clock::now() - start).count() > limit) return false;
    }
}

// Marks the next averageSamples samples as the forward window, waits for them and returns their
// mean; ok stays false, with 0.0 returned, when no link is open or the wait fails.
double OXFastPhotometer::forwardWindow(bool& ok, Quantity quantity) {
    ok = false;
    if (!linkOpen()) return 0.0;
    int n;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        samples_.prepareForward();
        n = samples_.forwardRemaining();
    }
    // The wait is sized by the samples still missing when the window was prepared.
    if (!waitSamples(static_cast<std::uint64_t>(n), [this] { return samples_.forwardDone(); })) return 0.0;
    ok = true;
    std::lock_guard<std::mutex> state(stateMutex_);
    const double sum = quantity == Calibrated ? samples_.forwardCalibratedSum() : samples_.forwardCurrentSum();
    // Divides by the averaging count in effect when the result is read.
    return sum / samples_.averageSamples();
}

double OXFastPhotometer::forwardMean(bool& ok) {
    return forwardWindow(ok, Calibrated);
}

double OXFastPhotometer::forwardCurrentMean(bool& ok) {
    return forwardWindow(ok, Current);
}

// Collects the next collectSamples_ calibrated samples; an empty list means no link or a failed
// wait.
std::vector<double> OXFastPhotometer::calibratedSamples() {
    if (!linkOpen()) return {};
    const auto count = static_cast<std::size_t>(collectSamples_);
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        samples_.prepareCollect(count);
    }
    if (!waitSamples(count, [this] { return samples_.collectDone(); })) return {};
    std::lock_guard<std::mutex> state(stateMutex_);
    return samples_.collectedCalibrated();
}

std::vector<double> OXFastPhotometer::flickerSeries(Quantity quantity) {
    if (!linkOpen()) return {};
    const unsigned decimation = flickerDecimation();
    const auto count = static_cast<std::size_t>(flickerSampleCount());
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        samples_.prepareFlicker(count, decimation, flickerDecimateByAveraging_);
    }
    // The wait counts raw samples: mode 3 with flicker 11 waits for 4 × 1884160 = 7536640 samples,
    // about 60.29 s at 125 kHz, so its limit is about 120.6 s.
    if (!waitSamples(std::uint64_t{decimation} * count, [this] { return samples_.flickerDone(); })) return {};
    std::lock_guard<std::mutex> state(stateMutex_);
    return quantity == Calibrated ? samples_.flickerCalibrated() : samples_.flickerCurrent();
}

std::vector<double> OXFastPhotometer::flickerSamples() {
    return flickerSeries(Calibrated);
}

std::vector<double> OXFastPhotometer::flickerCurrentSamples() {
    return flickerSeries(Current);
}

// ---- calibration -------------------------------------------------------------------------

void OXFastPhotometer::installTable(const CalibrationData& record) {
    // Built on the host's thread without the state lock (about 20 ms); only
    // the swap is under it, and the old table goes after the lock is released.
    auto table = std::make_shared<const SampleConversionTable>(record);
    {
        // The handler holds a reference to *table_ only while holding this lock, so the swap
        // cannot pull the table out from under a conversion.
        std::lock_guard<std::mutex> state(stateMutex_);
        // After the swap the local holds the old table, which is released at the end of the
        // function, outside the lock.
        table_.swap(table);
    }
}

// The copy is installed right away, so conversions always match calibration_.
void OXFastPhotometer::setCalibration(const CalibrationData& record) {
    calibration_ = record;
    installTable(calibration_);
}

void OXFastPhotometer::clearCalibration() {
    calibration_.clear();
    installTable(calibration_);
}

// Set before the bank request is written, so a fast reply is not dropped by the handler, which
// discards bytes when neither running nor waiting.
void OXFastPhotometer::beginFlashRead() {
    std::lock_guard<std::mutex> flash(flashMutex_);
    waitingForFlash_ = true;
}

// True once the handler has cleared the flag; on timeout or at plug-in end it clears the flag
// itself, so late bytes are dropped again.
bool OXFastPhotometer::waitFlashData() {
    const auto start = Clock::now();
    for (;;) {
        pause(kFlashPoll);
        std::lock_guard<std::mutex> flash(flashMutex_);
        if (!waitingForFlash_) return true;
        if (std::chrono::duration_cast<milliseconds>(Clock::now() - start) > timing_.flashWait ||
            platform::endUnderWay()) {
            waitingForFlash_ = false;
            return false;
        }
    }
}

// Returns TransferOk, or a failure code: for bank i, a failed request gives 3 + 2i and a missed
// reply gives 4 + 2i (bank 2: 7 or 8).
int OXFastPhotometer::downloadCalibration() {
    pause(timing_.commandPause);
    if (!linkOpen()) return TransferNoLink;
    if (!stopMeasurement()) return TransferStopFailed;
    pause(timing_.commandPause);
    link_->flush();
    {
        // Under the state lock: after a failed bank request waitingForFlash
        // is still set and the handler may be decoding right now.
        std::lock_guard<std::mutex> state(stateMutex_);
        decoder_.reset();
    }
    pause(timing_.commandPause);

    // Zero-filled full image; each bank fills its own slice.
    std::vector<std::uint8_t> image(CalibrationData::kImageSize);
    for (int i = 0; i < kBanks; ++i) {
        beginFlashRead();
        if (!writeFrame(encodeRequest1(PhotometerRequest::ReadFlash, 0, static_cast<std::uint8_t>(kFirstBank + i))))
            return 3 + 2 * i;
        if (!waitFlashData()) return 4 + 2 * i;
        // The handler writes flashBuffer_ under flashMutex_, so the copy takes the same lock.
        std::lock_guard<std::mutex> flash(flashMutex_);
        std::copy(flashBuffer_.begin(), flashBuffer_.end(),
                  image.begin() + static_cast<long>(i) * static_cast<long>(kFlashBankSize));
    }

    CalibrationData record;
    // A failed decode leaves the current calibration and table unchanged.
    if (!record.decode(image)) return TransferBadImage;
    setCalibration(record);
    return TransferOk;
}

// For each bank a WriteFlash request is followed by a data frame carrying that bank's slice with
// the same bank number; codes follow downloadCalibration.
int OXFastPhotometer::uploadCalibration() {
    if (!linkOpen()) return TransferNoLink;
    if (!stopMeasurement()) return TransferStopFailed;
    pause(timing_.commandPause);
    // A record too large for the image (a 953-point version-1 table turned
    // version 5) has no image to write: nothing goes to the flash.
    const auto image = calibration_.encode();
    if (!image) return TransferBadImage;

    for (int i = 0; i < kBanks; ++i) {
        const auto bank = static_cast<std::uint8_t>(kFirstBank + i);
        if (!writeFrame(encodeRequest1(PhotometerRequest::WriteFlash, 0, bank))) return 3 + 2 * i;
        pause(timing_.commandPause);
        PhotometerCommandDataRequest2 data;
        data.code = requestCode(PhotometerRequest::WriteFlash);
        data.p1 = 0;
        data.p2 = bank;
        // Slice i of the image, kFlashBankSize bytes from offset i × kFlashBankSize.
        std::copy_n(image->begin() + static_cast<long>(i) * static_cast<long>(kFlashBankSize), kFlashBankSize,
                    data.data.begin());
        if (!writeFrame(data.encode())) return 4 + 2 * i;
        // No pause after the last bank.
        if (i + 1 < kBanks) pause(timing_.commandPause);
    }
    return TransferOk;
}

// ---- data handlers ------------------------------------------------------------------------

void OXFastPhotometer::onInputError(const std::string& /*message*/) {
    // Closes the link and clears running_ without sending stop, so every pending wait ends on its
    // next poll.
    if (link_) link_->close();
    running_ = false;
}

// Runs on the link's reader thread.
void OXFastPhotometer::onNewRawData() {
    bool waitingForFlash;
    {
        std::lock_guard<std::mutex> flash(flashMutex_);
        // Read and released before the state lock is taken, so the flash lock is only ever taken
        // inside the state lock, never around it.
        waitingForFlash = waitingForFlash_;
    }
    if (!running_ && !waitingForFlash) {
        link_->clear();  // bytes received while stopped are dropped
        return;
    }
    const ByteList bytes = link_->readAll();

    std::lock_guard<std::mutex> state(stateMutex_);
    decoder_.feed(bytes);  // frames the decoder rejects are dropped
    auto frames = decoder_.takeCommands();
    if (frames.empty()) return;
    handleFrames(frames);
    // Windows and temperatures are trimmed once per batch of frames rather than per sample.
    samples_.trimWindows();
    samples_.trimTemperatures();
}

void OXFastPhotometer::handleFrames(std::vector<PhotometerCommand>& frames) {
    // Taken once per batch; valid throughout because table_ is swapped only under the state lock
    // held here.
    const SampleConversionTable& table = *table_;
    for (const auto& frame : frames) {
        // A response-1 frame carries a single sample already given as current, so only the linear
        // table is applied and raw is not set.
        if (const auto* r1 = frame.as<PhotometerCommandDataResponse1>()) {
            SampleRecord& record = records_[0];
            record = SampleRecord{};
            record.current = r1->sample();
            record.calibrated = table.calibration().linear(record.current);
            record.temperature = static_cast<float>(r1->temperature());
            record.flag = r1->flags() & 1;
            // The unwrapped frame number serves as the sample index, so lost frames leave gaps in
            // it.
            record.index = frameCounter_.unwrap(r1->frameCounter());
            record.time = static_cast<double>(record.index) / samplingFrequency_.load();
            if (recordObserver_) recordObserver_(&record, 1);
            samples_.accumulate(&record, 1);
            samples_.addTemperature(record.temperature);
            sensorTemperature_ = r1->temperature();
            // The reported rate applies to later frames; this record's time used the previous
            // value.
            samplingFrequency_ = r1->samplingRate();
        } else if (const auto* r2 = frame.as<PhotometerCommandDataResponse2>()) {
            // Index of the frame's first sample: frame number times kResponse2SampleCount, so
            // frame 3 starts at 3 × kResponse2SampleCount.
            const std::uint64_t base = frameCounter_.unwrap(r2->frameCounter()) * kResponse2SampleCount;
            const auto temperature = static_cast<float>(r2->temperature());
            const std::uint8_t flag = r2->flags() & 1;
            const double fs = samplingFrequency_.load();
            const auto count = static_cast<std::size_t>(r2->sampleCount());
            // The buffer grows to fit a larger frame and never shrinks.
            if (records_.size() < count) records_.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                SampleRecord& record = records_[i];
                record.raw = r2->samples()[i];
                // Fills millivolts, current, interpolated and calibrated from raw.
                table.convert(record);
                record.temperature = temperature;
                record.flag = flag;
                record.index = base + i;
                record.time = static_cast<double>(record.index) / fs;
            }
            // The observer gets this frame's records only; the buffer is reused, so the pointer
            // holds only during the call.
            if (recordObserver_) recordObserver_(records_.data(), count);
            samples_.accumulate(records_.data(), count);
            samples_.addTemperature(temperature);
            sensorTemperature_ = r2->temperature();
            samplingFrequency_ = r2->samplingRate();
        } else if (const auto* r3 = frame.as<PhotometerCommandDataResponse3>()) {
            // A flash reply: the bank is copied and the waiter released under the lock that
            // waitFlashData and downloadCalibration use.
            std::lock_guard<std::mutex> flash(flashMutex_);
            r3->copyData(flashBuffer_);
            waitingForFlash_ = false;
        }
    }
}
