// The measurement engine in conversation with the simulated fast photometer,
// over loopback TCP and a pseudo-terminal: the exact requests and their
// gaps, the records made of the frames, the windows, series and counts.
#include <atomic>
#include <cmath>
#include <numeric>

#include "calibration_data.h"
#include "engine_fixture.h"
#include "sample_conversion_table.h"
#include "scripted_link.h"
#include "tests/support/fastphotometer/response_frames.h"

using namespace enginetest;

namespace {

const std::string kStart125k = "55 CC 04 00 00 07 3F";
const std::string kStart100k = "55 CC 03 00 00 82 AF";
const std::string kStart1k = "55 CC 01 00 00 EC CF";
const std::string kStop = "55 CC 00 00 00 DB FF";

class EngineOnLine : public testing::TestWithParam<Line> {};

double calibratedOf(const CalibrationData& record, double raw) {
    SampleRecord s;
    s.raw = static_cast<float>(raw);
    record.convert(s);
    return s.calibrated;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Lines, EngineOnLine, testing::Values(Line::tcp, Line::pty), lineName);

TEST_P(EngineOnLine, StartAndStopSendExactlyTheirRequests) {
    Bench bench(GetParam(), realTiming());
    const StampedLink& writes = bench.stampWrites();
    EXPECT_FALSE(bench.engine.startMeasurement()) << "not open";
    ASSERT_TRUE(bench.open());
    EXPECT_TRUE(bench.engine.isConnected());

    EXPECT_TRUE(bench.engine.stopMeasurement()) << "stopped already: nothing sent";
    ASSERT_TRUE(bench.engine.startMeasurement());
    EXPECT_TRUE(bench.engine.isRunning());
    EXPECT_TRUE(bench.engine.startMeasurement()) << "running already: nothing sent";
    ASSERT_TRUE(eventually([&] { return bench.log.count() >= 1000; }));
    ASSERT_TRUE(bench.engine.stopMeasurement());
    EXPECT_FALSE(bench.engine.isRunning());
    ASSERT_TRUE(bench.waitRequests(3));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(bench.requests(), (std::vector<std::string>{kStart125k, kStop, kStop}));
    EXPECT_GE(writes.msBetween(1, 2), 95);
    EXPECT_LT(writes.msBetween(1, 2), 250) << "the stop pair is 100 ms apart";

    // Option bytes go with the start.
    bench.engine.setMeasurementOptions(0x12, 0x34);
    ASSERT_TRUE(bench.engine.startMeasurement());
    ASSERT_TRUE(bench.waitRequests(4));
    EXPECT_EQ(bench.requests().back(), "55 CC 04 12 34 14 F9");
    bench.engine.disconnect();
    EXPECT_FALSE(bench.engine.isConnected());
    EXPECT_FALSE(bench.engine.isRunning());
    ASSERT_TRUE(bench.waitRequests(6));
    EXPECT_EQ(bench.requests().size(), 6u) << "disconnect stops first";
}

TEST_P(EngineOnLine, RecordsOfResponse2Frames) {
    Bench bench(GetParam());
    bench.simulator.setWaveform({sim::Waveform::Ramp, 1000.0, 7.0});
    bench.simulator.setNextCounter(65500);
    bench.simulator.setTemperatureBytes(0x40, 0x20);
    bench.simulator.setFlags(0x3);
    ASSERT_TRUE(bench.open());
    ASSERT_TRUE(bench.engine.startMeasurement());
    ASSERT_TRUE(eventually([&] { return bench.log.count() >= 5000; }));
    bench.engine.stopMeasurement();
    const auto records = bench.log.records();
    const CalibrationData& record = bench.engine.calibration();
    const float temperature = PhotometerCommandDataResponse2::temperatureFromRaw((0x40 >> 2) << 8 | 0x20);
    for (std::size_t i = 0; i < 5000; ++i) {
        const SampleRecord& r = records[i];
        ASSERT_EQ(r.index, i) << "indexes run 0..99, then 100 .. across the counter's wrap";
        ASSERT_EQ(r.time, static_cast<double>(i) / 125000.0);
        ASSERT_EQ(r.raw, static_cast<float>((1000 + 7 * i) % 262144));
        SampleRecord expected;
        expected.raw = r.raw;
        record.convert(expected);
        ASSERT_EQ(r.millivolts, expected.millivolts);
        ASSERT_EQ(r.current, expected.current);
        ASSERT_EQ(r.interpolated, expected.interpolated);
        ASSERT_EQ(r.calibrated, expected.calibrated);
        ASSERT_EQ(r.temperature, temperature);
        ASSERT_EQ(r.flag, 1);
    }
    EXPECT_EQ(bench.engine.lostPackets(), 0u);
    EXPECT_DOUBLE_EQ(bench.engine.sensorTemperature(), temperature);
    EXPECT_EQ(bench.engine.samplingFrequency(), 125000.0);
}

TEST_P(EngineOnLine, Response1CalibratedIsItsCurrentExceptInVersions1And5) {
    for (int version : {9, 5, 1}) {
        SCOPED_TRACE(version);
        Bench bench(GetParam());
        CalibrationData record;
        record.setVersion(static_cast<std::uint8_t>(version));
        if (version != 9) record.setCalibrationPoints({{0, 0, 0}, {0, 100, 300}});  // value = 3 x current
        bench.engine.setCalibration(record);
        bench.simulator.setWaveform({sim::Waveform::Ramp, 10.0, 0.5});
        bench.simulator.setTemperatureBytes(0xFE, 50);
        bench.engine.setMode(0);
        ASSERT_TRUE(bench.open());
        ASSERT_TRUE(bench.engine.startMeasurement());
        ASSERT_TRUE(eventually([&] { return bench.log.count() >= 20; }));
        bench.engine.stopMeasurement();
        const auto records = bench.log.records();
        for (std::size_t i = 0; i < 20; ++i) {
            const SampleRecord& r = records[i];
            EXPECT_EQ(r.current, 10.0 + 0.5 * static_cast<double>(i));
            EXPECT_DOUBLE_EQ(r.calibrated, version == 9 ? r.current : 3.0 * r.current);
            EXPECT_EQ(r.raw, 0.0f);
            EXPECT_EQ(r.millivolts, 0.0);
            EXPECT_EQ(r.index, i);
            EXPECT_EQ(r.time, static_cast<double>(i) / 1000.0);
            EXPECT_EQ(r.temperature, -2.5f);
        }
        EXPECT_EQ(bench.engine.samplingFrequency(), 1000.0);
        EXPECT_DOUBLE_EQ(bench.engine.sensorTemperature(), -2.5);
    }
}

TEST(EngineStart, FramesThatAnswerTheStartAtOnceAreKept) {
    // The photometer starts streaming the moment the request reaches it: its
    // first frames may arrive before the write has returned.
    for (int failWrite : {0, 1}) {
        SCOPED_TRACE(failWrite);
        auto owned = std::make_unique<ScriptedLink>(Bytes{}, failWrite, 0);
        ScriptedLink& link = *owned;
        link.startAnswer = fastphotometer_test::response1(1, 0, 700, 0x01, 50, 10.0f);
        const Bytes second = fastphotometer_test::response1(1, 0, 701, 0x01, 50, 10.5f);
        link.startAnswer.insert(link.startAnswer.end(), second.begin(), second.end());
        TestEngine engine(quickTiming(), std::move(owned));
        RecordLog log;
        engine.observeRecords([&log](const SampleRecord* r, std::size_t n) { log.add(r, n); });
        engine.setMode(0);
        ASSERT_TRUE(engine.open());
        if (failWrite == 1) {
            EXPECT_FALSE(engine.startMeasurement());
            EXPECT_FALSE(engine.isRunning()) << "a start that was not written leaves it stopped";
            engine.observeRecords(nullptr);
            continue;
        }
        ASSERT_TRUE(engine.startMeasurement());
        EXPECT_TRUE(engine.isRunning());
        const auto records = log.records();
        ASSERT_EQ(records.size(), 2u) << "the first frames were dropped as bytes from before the start";
        EXPECT_EQ(records[0].current, 10.0);
        EXPECT_EQ(records[0].index, 0u);
        EXPECT_EQ(records[1].current, 10.5);
        EXPECT_EQ(records[1].index, 1u);
        EXPECT_EQ(engine.lostPackets(), 0u);
        engine.observeRecords(nullptr);
    }
}

TEST_P(EngineOnLine, BackwardWindowHoldsTheConvertedStream) {
    Bench bench(GetParam());
    CalibrationData record;
    record.setCalibrationPoints({{500, 0, 0.01}, {1500, 0, 10}, {2500, 0, 50000}});
    bench.engine.setCalibration(record);
    bench.simulator.setWaveform({sim::Waveform::Constant, 150000.0});
    bench.engine.setAverageSamples(1000);
    bench.engine.setSensorTemperatureAverageSamples(4);
    ASSERT_TRUE(bench.open());
    ASSERT_TRUE(bench.engine.startMeasurement());
    ASSERT_TRUE(eventually([&] { return bench.engine.currentMeanValid(); }));
    const double expected = calibratedOf(record, 150000.0);
    EXPECT_NEAR(bench.engine.currentMean(), expected, 1e-12 * expected);
    const auto window = bench.engine.calibratedSamplesBackward();
    EXPECT_EQ(window.size(), 1000u);
    for (double v : window) ASSERT_EQ(v, expected);
    EXPECT_EQ(bench.engine.currentSamplesBackward().size(), 1000u);
    bench.engine.setAverageSamples(10);
    EXPECT_EQ(bench.engine.calibratedSamplesBackward().size(), 10u) << "lowering N trims at once";
    EXPECT_NEAR(bench.engine.meanSensorTemperature(), bench.engine.sensorTemperature(), 1e-6);
    bench.engine.stopMeasurement();
    bench.engine.resetState();
    EXPECT_EQ(bench.engine.currentMean(), 0.0);
    EXPECT_FALSE(bench.engine.currentMeanValid());
    bench.engine.disconnect();
    EXPECT_TRUE(bench.engine.calibratedSamplesBackward().empty()) << "closed link: no window";
}

TEST_P(EngineOnLine, LostPacketsFromDroppedAndCorruptedFrames) {
    Bench bench(GetParam());
    bench.simulator.setSpeed(4.0);
    bench.simulator.dropFrames({5, 6});
    bench.simulator.corruptFrames({20});
    bench.simulator.repeatCounters({30});
    bench.simulator.cutFrames(117, 1ms);
    ASSERT_TRUE(bench.open());
    ASSERT_TRUE(bench.engine.startMeasurement());
    ASSERT_TRUE(eventually([&] { return bench.log.count() >= 4000; }));
    EXPECT_EQ(bench.engine.lostPackets(), 2u + 1u + 65535u);
    const auto records = bench.log.records();
    EXPECT_EQ(records[500].index, 700u) << "frames 5 and 6 left a gap";
}

TEST_P(EngineOnLine, SetModeWhileRunningRestartsAtTheNewRate) {
    Bench bench(GetParam(), realTiming());
    const StampedLink& writes = bench.stampWrites();
    ASSERT_TRUE(bench.open());
    EXPECT_TRUE(bench.engine.setMode(3)) << "the mode it has: nothing";
    ASSERT_TRUE(bench.engine.startMeasurement());
    ASSERT_TRUE(bench.engine.setMode(2));
    // At once, unless a 125 kHz frame from before the restart is read after it
    // (on a busy machine); the new measurement's frames then say 100 kHz.
    EXPECT_TRUE(eventually([&] { return bench.engine.samplingFrequency() == 100000.0; }));
    ASSERT_TRUE(bench.waitRequests(4));
    EXPECT_EQ(bench.requests(), (std::vector<std::string>{kStart125k, kStop, kStop, kStart100k}));
    EXPECT_GE(writes.msBetween(2, 3), 95) << "the restart waits after the stop pair";
    ASSERT_TRUE(eventually([&] { return bench.simulator.rateCode() == 3; }));

    ASSERT_TRUE(bench.engine.setMode(5));
    EXPECT_EQ(bench.engine.samplingFrequency(), 1.0);
    ASSERT_TRUE(bench.waitRequests(7));
    EXPECT_EQ(bench.requests().back(), kStart100k) << "mode 5 leaves the start request's command 3";
    bench.engine.stopMeasurement();

    // Stopped: only the frequency changes.
    ASSERT_TRUE(bench.waitRequests(9));
    const auto before = bench.recorded().size();
    EXPECT_TRUE(bench.engine.setMode(0));
    EXPECT_EQ(bench.engine.samplingFrequency(), 1000.0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(bench.recorded().size(), before);
    ASSERT_TRUE(bench.engine.startMeasurement());
    ASSERT_TRUE(bench.waitRequests(before + 1));
    EXPECT_EQ(bench.requests().back(), kStart1k);
}

TEST_P(EngineOnLine, BytesReceivedWhileStoppedNeverReachTheDecoder) {
    Bench bench(GetParam());
    const StampedLink& link = bench.stampWrites();
    bench.simulator.setWaveform({sim::Waveform::Ramp, 1000.0, 1.0});
    ASSERT_TRUE(bench.open());
    // Half a frame of a marker value arrives while stopped, and is dropped.
    std::array<std::uint32_t, 100> marker;
    marker.fill(7);
    const Bytes frame = fastphotometer_test::response2(4, 0, 777, 0x40, 0x20, marker);
    bench.server.inject(Bytes(frame.begin(), frame.begin() + 117));
    ASSERT_TRUE(eventually([&] { return link.dropped() >= 117; }));
    ASSERT_TRUE(bench.engine.startMeasurement());
    // Its rest comes right after the start, before or after the first frame.
    bench.server.inject(Bytes(frame.begin() + 117, frame.end()));
    ASSERT_TRUE(eventually([&] { return bench.log.count() >= 1000; }));
    const auto records = bench.log.records();
    EXPECT_EQ(records[0].raw, 1000.0f) << "the first frame was not taken to complete the half";
    for (const auto& r : records) ASSERT_NE(r.raw, 7.0f) << "the half frame was completed";
}

TEST_P(EngineOnLine, HangUpClosesTheLinkAndClearsRunning) {
    if (GetParam() == Line::tcp) {
        Bench bench(Line::tcp);
        ASSERT_TRUE(bench.open());
        ASSERT_TRUE(bench.engine.startMeasurement());
        bench.server.closeConnection();
        EXPECT_TRUE(eventually([&] { return !bench.engine.isConnected() && !bench.engine.isRunning(); }));
        return;
    }
    Bench bench(Line::pty);
    ASSERT_TRUE(bench.open());
    ASSERT_TRUE(bench.engine.startMeasurement());
    ASSERT_TRUE(eventually([&] { return bench.log.count() >= 100; }));
    bench.server.hangUpPty();
    EXPECT_TRUE(eventually([&] { return !bench.engine.isConnected() && !bench.engine.isRunning(); }));
}

// ---- series ---------------------------------------------------------------------

namespace {

// How far the paced stream may run ahead of the engine: 0.2 s at 125 kHz,
// four times the 50 ms the simulator's server may take to look again, so
// that an engine that keeps up is never held back.
constexpr std::uint64_t kPaceLead = 25000;

// Inverts the current of a raw value (strictly rising in raw), so that a
// series' entries show which samples they came from.
class RawOfCurrent {
public:
    explicit RawOfCurrent(const CalibrationData& record) {
        currents_.resize(262144);
        for (std::size_t raw = 0; raw < currents_.size(); ++raw) {
            SampleRecord s;
            s.raw = static_cast<float>(raw);
            record.convert(s);
            currents_[raw] = s.current;
        }
    }
    long operator()(double current) const {
        const auto it = std::lower_bound(currents_.begin(), currents_.end(), current);
        return it != currents_.end() && *it == current ? it - currents_.begin() : -1;
    }
    double current(long raw) const { return currents_[static_cast<std::size_t>(raw)]; }

private:
    std::vector<double> currents_;
};

}  // namespace

TEST_P(EngineOnLine, ForwardMeansAndCollections) {
    // At the real rate, paced by the engine (see Bench::paceStream): no
    // faster than a sanitizer build on a busy machine converts, and a wait
    // (or the end of the test) takes at most a short backlog with it.
    Bench bench(GetParam());
    bench.paceStream(kPaceLead);
    bench.simulator.setWaveform({sim::Waveform::Constant, 200000.0});
    bool ok = true;
    EXPECT_EQ(bench.engine.forwardMean(ok), 0.0);
    EXPECT_FALSE(ok) << "closed link";
    EXPECT_TRUE(bench.engine.calibratedSamples().empty());
    ASSERT_TRUE(bench.open());
    ASSERT_TRUE(bench.engine.startMeasurement());
    bench.engine.setAverageSamples(12500);
    EXPECT_DOUBLE_EQ(bench.engine.averageSeconds(), 0.1);
    EXPECT_DOUBLE_EQ(bench.engine.averageMilliseconds(), 100.0);
    const double expected = calibratedOf(bench.engine.calibration(), 200000.0);
    EXPECT_NEAR(bench.engine.forwardMean(ok), expected, 1e-9 * expected);
    EXPECT_TRUE(ok);
    SampleRecord s;
    s.raw = 200000.0f;
    bench.engine.calibration().convert(s);
    EXPECT_NEAR(bench.engine.forwardCurrentMean(ok), s.current, 1e-9 * s.current);
    EXPECT_TRUE(ok);

    bench.engine.setCollectSamples(3000);
    bench.engine.setCollectSamples(-5);
    EXPECT_EQ(bench.engine.collectSamples(), 3000) << "no list has a negative size";
    const auto collected = bench.engine.calibratedSamples();
    EXPECT_TRUE(bench.engine.stopMeasurement());
    ASSERT_EQ(collected.size(), 3000u);
    for (double v : collected) ASSERT_EQ(v, expected);
}

TEST_P(EngineOnLine, FlickerPickingAndAveraging) {
    // At the real rate, paced (see ForwardMeansAndCollections).
    Bench bench(GetParam());
    bench.paceStream(kPaceLead);
    const RawOfCurrent rawOf(bench.engine.calibration());
    bench.simulator.setWaveform({sim::Waveform::Ramp, 0.0, 1.0});
    ASSERT_TRUE(bench.open());

    // Picking at 100 kHz, flicker mode 3: every third sample.
    bench.engine.setMode(2);
    bench.engine.setFlickerMode(3);
    EXPECT_EQ(bench.engine.flickerDecimation(), 3u);
    EXPECT_EQ(bench.engine.flickerSampleCount(), 16384);
    ASSERT_TRUE(bench.engine.startMeasurement());
    const auto picked = bench.engine.flickerCurrentSamples();
    ASSERT_EQ(picked.size(), 16384u);
    const long first = rawOf(picked[0]);
    ASSERT_GE(first, 0);
    for (std::size_t k = 0; k < picked.size(); ++k)
        ASSERT_EQ(picked[k], rawOf.current((first + 3 * static_cast<long>(k)) % 262144)) << k;

    // Averaging at 125 kHz, flicker mode 3: means of 4.
    bench.engine.setMode(3);
    bench.engine.setFlickerDecimateByAveraging(true);
    EXPECT_EQ(bench.engine.flickerDecimation(), 4u);
    const auto averaged = bench.engine.flickerSamples();
    ASSERT_EQ(averaged.size(), 16384u);
    const auto currents = bench.engine.flickerCurrentSamples();
    ASSERT_EQ(currents.size(), 16384u);
    // The rate is the one the frames carry: a frame sent before the restart
    // and read after it (on a busy machine) still says 100 kHz, until the new
    // measurement's frames come in.
    EXPECT_TRUE(eventually([&] { return bench.engine.flickerFrequency() == 31250.0; }))
        << bench.engine.flickerFrequency();
    EXPECT_TRUE(bench.engine.stopMeasurement());
    // Each entry is the mean of four consecutive samples: find where the
    // first four started.
    long start = -1;
    for (long r = 0; r < 262144 && start < 0; ++r) {
        double sum = 0;
        for (long j = 0; j < 4; ++j) sum += rawOf.current((r + j) % 262144);
        if (sum / 4 == currents[0]) start = r;
    }
    ASSERT_GE(start, 0);
    for (std::size_t k = 1; k < 1000; ++k) {
        double sum = 0;
        for (long j = 0; j < 4; ++j) sum += rawOf.current((start + 4 * static_cast<long>(k) + j) % 262144);
        ASSERT_EQ(currents[k], sum / 4) << k;
    }
}

TEST_P(EngineOnLine, SeriesTimeOutAndEndWhenNothingCanCome) {
    OXFastPhotometer::Timing timing = quickTiming();
    timing.collectionFloor = 300ms;  // the floor this test waits out
    Bench bench(GetParam(), timing);
    bench.simulator.setSpeed(0.05);  // far too slow for the wait
    ASSERT_TRUE(bench.open());
    ASSERT_TRUE(bench.engine.startMeasurement());
    bench.engine.setCollectSamples(10000);
    auto start = Clock::now();
    EXPECT_TRUE(bench.engine.calibratedSamples().empty());
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(waited, 300) << "the floor";
    EXPECT_LT(waited, 2000);
    bool ok = true;
    bench.engine.setAverageSamples(100000);
    EXPECT_EQ(bench.engine.forwardMean(ok), 0.0);
    EXPECT_FALSE(ok);

    // A series of 16384 entries at 1 kHz allows twice its 16.4 s; a stopped
    // measurement or a lost line ends the wait at once. (Not the six minutes
    // of flicker mode 12 at 125 kHz: its two lists of 5.6 million entries
    // take seconds to prepare on a busy machine.)
    bench.engine.stopMeasurement();
    ASSERT_TRUE(bench.engine.setMode(0));
    EXPECT_EQ(bench.engine.flickerSampleCount(), 16384);
    start = Clock::now();
    EXPECT_TRUE(bench.engine.flickerSamples().empty());
    EXPECT_LT(Clock::now() - start, 10s) << "not its 33 s";
    ASSERT_TRUE(bench.engine.startMeasurement());
    std::thread lose([&] {
        std::this_thread::sleep_for(200ms);
        if (GetParam() == Line::pty)
            bench.server.hangUpPty();
        else
            bench.server.closeConnection();
    });
    start = Clock::now();
    EXPECT_TRUE(bench.engine.flickerSamples().empty());
    lose.join();
    EXPECT_LT(Clock::now() - start, 10s) << "ended by the lost line, not by its 33 s";
    EXPECT_FALSE(bench.engine.isConnected());
}

TEST(EngineValues, FlickerTablesAndTimes) {
    TestEngine engine(quickTiming());
    engine.setFlickerMode(12);
    engine.setFlickerDecimateByAveraging(true);
    EXPECT_EQ(engine.flickerSampleCount(), 5636096);
    EXPECT_EQ(engine.flickerDecimation(), 4u);
    EXPECT_DOUBLE_EQ(engine.flickerFrequency(), 31250.0);
    EXPECT_NEAR(engine.flickerTimeS(), 180.355, 0.001);
    EXPECT_NEAR(engine.flickerTimeMs(), 180355.07, 0.01);
    const struct {
        int mode, flicker;
        unsigned decimation;
        int count;
    } table[] = {{3, 1, 1, 16384},  {3, 9, 245, 16384},  {2, 9, 196, 16384},  {2, 4, 7, 16384},
                 {3, 6, 31, 16384}, {2, 11, 4, 1507328}, {3, 11, 4, 1884160}, {2, 12, 4, 4505600},
                 {3, 10, 4, 32768}, {1, 9, 1, 16384},    {0, 12, 1, 16384},   {3, 13, 1, 16384}};
    for (const auto& row : table) {
        engine.setMode(row.mode);
        engine.setFlickerMode(row.flicker);
        EXPECT_EQ(engine.flickerDecimation(), row.decimation) << row.mode << "/" << row.flicker;
        EXPECT_EQ(engine.flickerSampleCount(), row.count) << row.mode << "/" << row.flicker;
    }
    engine.setMode(5);
    EXPECT_EQ(engine.samplingFrequency(), 1.0);
}

TEST(EngineStress, ValuesReadWhileStreamingFlatOutModesChangeAndADownloadRuns) {
    // The download's bank answers queue behind the flat-out stream the engine
    // still drains; a sanitizer build on a busy machine drains slowly, so the
    // wait for each bank is long here (it ends as soon as the bank is in).
    OXFastPhotometer::Timing timing = quickTiming();
    timing.flashWait = std::chrono::milliseconds(20000);
    Bench bench(Line::tcp, timing);
    bench.simulator.setSpeed(0.0);
    bench.simulator.setWaveform({sim::Waveform::Sine, 131072.0, 60000.0, 1250.0});
    bench.engine.setAverageSamples(1000);
    bench.engine.setCollectSamples(500);
    ASSERT_TRUE(bench.open());
    ASSERT_TRUE(bench.engine.startMeasurement());

    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::thread host([&] {
        bool ok;
        double sink = 0;
        while (!done) {
            sink += bench.engine.currentMean() + bench.engine.sensorTemperature() +
                    bench.engine.meanSensorTemperature() + bench.engine.samplingFrequency() +
                    bench.engine.averageSeconds() + bench.engine.averageMilliseconds() +
                    bench.engine.flickerFrequency() + bench.engine.flickerTimeS() + bench.engine.flickerTimeMs() +
                    static_cast<double>(bench.engine.lostPackets() + bench.engine.flickerDecimation() +
                                        bench.engine.flickerSampleCount() + bench.engine.averageSamples() +
                                        bench.engine.collectSamples() + bench.engine.flickerMode());
            sink += bench.engine.currentMeanValid() + bench.engine.isRunning() + bench.engine.isConnected();
            sink += bench.engine.calibratedSamplesBackward().size() + bench.engine.currentSamplesBackward().size();
            sink += bench.engine.forwardMean(ok) + bench.engine.forwardCurrentMean(ok);
            sink += bench.engine.calibratedSamples().size() + bench.engine.flickerSamples().size();
            ++reads;
        }
        EXPECT_TRUE(std::isfinite(sink));
    });

    for (int mode : {2, 3, 0, 1, 3}) {
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(bench.engine.setMode(mode));
        bench.engine.setAverageSamples(mode == 0 ? 10 : 2000);
    }
    EXPECT_EQ(bench.engine.downloadCalibration(), 0);
    EXPECT_TRUE(bench.engine.startMeasurement());
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(bench.engine.isRunning());
    EXPECT_TRUE(eventually([&] { return bench.log.count() > 10000u; })) << bench.log.count();
    done = true;
    // The host may be in a sample wait, which on a busy machine draining the
    // flat-out stream can last its whole floor, and four of them follow each
    // other: a stopped measurement ends each at once.
    EXPECT_TRUE(bench.engine.stopMeasurement());
    host.join();
    EXPECT_GT(reads.load(), 0);
}

TEST(EngineLinks, ReplacingTheLinkWhileItsReaderDelivers) {
    Bench bench(Line::tcp);
    bench.simulator.setSpeed(0.0);
    ASSERT_TRUE(bench.open());
    ASSERT_TRUE(bench.engine.startMeasurement());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto before = bench.log.count();
        ASSERT_TRUE(eventually([&] { return bench.log.count() >= before + 1000; }))
            << "records " << before << " -> " << bench.log.count() << " connected " << bench.engine.isConnected()
            << " running " << bench.engine.isRunning() << " streaming " << bench.simulator.streaming() << " requests "
            << bench.requests().size() << " tcp " << bench.server.tcpConnected() << " sent "
            << bench.simulator.framesSent() << " lost " << bench.engine.lostPackets();
        // The old link's reader is busy delivering: it is joined before the
        // engine takes the new link.
        bench.engine.connectTcp("127.0.0.1", bench.server.tcpPort(), 0, 100, 1024, 4096);
        EXPECT_FALSE(bench.engine.isConnected());
        ASSERT_TRUE(bench.open());
        // The photometer still streams into the new connection: stop and
        // start again, as the driver does after connecting.
        ASSERT_TRUE(bench.engine.stopMeasurement());
        ASSERT_TRUE(bench.engine.startMeasurement());
    }
    // The stream has run for seconds by now, past what the log keeps: wait
    // on the count of records delivered.
    const auto before = bench.log.count();
    EXPECT_TRUE(eventually([&] { return bench.log.count() >= before + 1000; }))
        << "records " << before << " -> " << bench.log.count() << " connected " << bench.engine.isConnected()
        << " running " << bench.engine.isRunning() << " streaming " << bench.simulator.streaming() << " requests "
        << bench.requests().size() << " tcp " << bench.server.tcpConnected() << " sent " << bench.simulator.framesSent()
        << " lost " << bench.engine.lostPackets();
}
