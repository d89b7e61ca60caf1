// The measurement engine end to end: the simulator program (another process)
// streams Response2 frames over loopback TCP into the engine, which decodes
// them, makes the sample records through the calibration and keeps its
// windows and collections.
//
// EngineFlatOut: the photometer sends as fast as it can; samples per second
// as "x_line_rate" against the 125 kHz line rate (aim: 20 or more on one
// core), with the frames lost and how far the mean is from the expected one
// (both 0).
//
// EngineAtTheRealRate: the photometer at its real 125 kHz; the CPU time of
// this process (the engine and its link's reader) as a share of one core
// ("cpu_share", aim: 0.05 or less) and the frames lost. It runs 2 s; set
// OXA_BENCH_REAL_RATE_SECONDS (for instance to 60) for a longer run by hand.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "oxfastphotometer.h"
#include "sample_record.h"
#include "tests/support/sim_program.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kLineRate = 125000.0;  // samples per second
constexpr double kRaw = 150000.0;       // the constant the photometer sends

// The simulator program streaming a constant at `speed` (0: flat out), and
// the engine connected to it over TCP, measuring.
struct Setup {
    oxtest::SimulatorProgram program;
    OXFastPhotometer engine;
    std::string error;

    explicit Setup(const std::string& speed) {
        program = oxtest::startSimulator(OXA_SIM_FASTPHOTOMETER_PROGRAM,
                                         {"--speed", speed, "--constant", std::to_string(kRaw)}, 2);
        if (program.lines.size() < 2) {
            error = "the simulator program did not start";
            return;
        }
        engine.connectTcp("127.0.0.1", std::stoi(program.lines[1]), 0, 100, 1024, 4096);
        engine.setNoDataWait(10);  // as the driver sets it
        if (!engine.open() || !engine.startMeasurement()) error = "the engine did not start";
    }
    ~Setup() {
        engine.disconnect();
        oxtest::stopSimulator(program);
    }

    double expectedMean() const {
        SampleRecord s;
        s.raw = static_cast<float>(kRaw);
        engine.calibration().convert(s);
        return s.calibrated;
    }
};

void EngineFlatOut(benchmark::State& state) {
    Setup setup("0");
    if (!setup.error.empty()) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    const int block = 500000;  // samples per iteration: 4 s of the real stream
    setup.engine.setCollectSamples(block);
    setup.engine.setAverageSamples(1000);
    std::this_thread::sleep_for(200ms);  // the stream is under way
    const auto lostBefore = setup.engine.lostPackets();
    std::int64_t samples = 0;
    double worstMeanError = 0.0;
    const double expected = setup.expectedMean();
    for (auto _ : state) {
        const auto collected = setup.engine.calibratedSamples();
        if (collected.size() != static_cast<std::size_t>(block)) {
            state.SkipWithError("a collection did not complete");
            return;
        }
        samples += block;
        double sum = 0.0;
        for (double v : collected) sum += v;
        worstMeanError = std::max(worstMeanError, std::fabs(sum / block - expected) / expected);
        worstMeanError = std::max(worstMeanError, std::fabs(setup.engine.currentMean() - expected) / expected);
    }
    const auto lost = setup.engine.lostPackets() - lostBefore;
    state.counters["x_line_rate"] =
        benchmark::Counter(static_cast<double>(samples) / kLineRate, benchmark::Counter::kIsRate);
    state.counters["samples_per_s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
    state.counters["lost_packets"] = static_cast<double>(lost);
    state.counters["mean_rel_error"] = worstMeanError;
    if (lost != 0) state.SkipWithError("frames were lost");
    if (worstMeanError > 1e-9) state.SkipWithError("the mean is not the expected one");
}
BENCHMARK(EngineFlatOut)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void EngineAtTheRealRate(benchmark::State& state) {
    Setup setup("1");
    if (!setup.error.empty()) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    double seconds = 2.0;
    if (const char* text = std::getenv("OXA_BENCH_REAL_RATE_SECONDS")) seconds = std::max(0.5, std::atof(text));
    setup.engine.setAverageSamples(12500);  // 100 ms, the driver's kind of window
    std::this_thread::sleep_for(300ms);
    const auto lostBefore = setup.engine.lostPackets();
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state) {
        const std::clock_t cpuStart = std::clock();
        const auto wallStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        cpu += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        wall += std::chrono::duration<double>(Clock::now() - wallStart).count();
    }
    const auto lost = setup.engine.lostPackets() - lostBefore;
    state.counters["cpu_share"] = cpu / wall;
    state.counters["lost_packets"] = static_cast<double>(lost);
    state.counters["mean_rel_error"] =
        std::fabs(setup.engine.currentMean() - setup.expectedMean()) / setup.expectedMean();
    if (lost != 0) state.SkipWithError("frames were lost");
    if (!setup.engine.currentMeanValid()) state.SkipWithError("no full window at the real rate");
}
BENCHMARK(EngineAtTheRealRate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
