// The fast photometer plug-in as a host uses it: loaded with dlopen,
// configured over loopback TCP to the simulator program (another process)
// streaming at the real 125 kHz, then read through ox_get_value.
//
// PluginBackwardWindow: the host copies the 100 ms window (12500 calibrated
// samples, `calibrated_samples_backward`) again and again; "x_stream" is
// the windows copied per second against the 10 new windows the stream makes
// each second (aim: well above 1), with the frames lost meanwhile (0).
//
// PluginScalarRead: the backward mean (`currentMean`), reads per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "include/oxautomation.h"
#include "platform/dynamic_library.h"
#include "tests/support/sim_program.h"

namespace {

using namespace std::chrono_literals;

constexpr int kCurrentMean = 0;
constexpr int kLostPackets = 4;
constexpr int kCalibratedBackward = 27;
constexpr int kWindow = 12500;  // 100 ms at 125 kHz

// The simulator program at the real rate and the plug-in connected to it,
// measuring.
struct Setup {
    oxtest::SimulatorProgram program;
    platform::DynamicLibrary plugin;
    ox_get_value_fn getValue = nullptr;
    std::string error;

    Setup() {
        program = oxtest::startSimulator(OXA_SIM_FASTPHOTOMETER_PROGRAM, {"--speed", "1"}, 2);
        if (program.lines.size() < 2) {
            error = "the simulator program did not start";
            return;
        }
        if (!plugin.open(OXA_FASTPHOTOMETER_PLUGIN)) {
            error = "the plug-in did not load: " + plugin.lastError();
            return;
        }
        auto setConfig = plugin.function<ox_set_config_fn>("ox_set_config");
        getValue = plugin.function<ox_get_value_fn>("ox_get_value");
        if (!setConfig || !getValue) {
            error = "the plug-in lacks an export";
            return;
        }
        const std::string xml =
            "<oxautomation><device><configuration>"
            "<item name=\"tcp_address\">127.0.0.1</item><item name=\"tcp_port\">" +
            program.lines[1] + "</item><item name=\"average_samples\">" + std::to_string(kWindow) +
            "</item></configuration></device></oxautomation>";
        char text[OXA_ERROR_TEXT_SIZE] = "";
        if (setConfig(xml.c_str(), text) != 0) error = std::string("setConfig failed: ") + text;
        std::fflush(stdout);
    }
    ~Setup() {
        plugin.close();
        oxtest::stopSimulator(program);
    }

    double scalar(int id) {
        PointValue value{};
        char text[OXA_ERROR_TEXT_SIZE] = "";
        return getValue(id, &value, text) == 0 ? value.value : -1.0;
    }
    bool windowFull() {
        for (int i = 0; i < 300; ++i) {
            if (scalar(1) == 1.0) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

void PluginBackwardWindow(benchmark::State& state) {
    Setup setup;
    if (!setup.error.empty() || !setup.windowFull()) {
        state.SkipWithError(setup.error.empty() ? "no full window" : setup.error.c_str());
        return;
    }
    const double lostBefore = setup.scalar(kLostPackets);
    std::vector<double> window(kWindow);
    PointValue value{};
    value.array = window.data();
    value.arraySize = kWindow * static_cast<int>(sizeof(double));
    char text[OXA_ERROR_TEXT_SIZE] = "";
    std::int64_t windows = 0;
    for (auto _ : state) {
        if (setup.getValue(kCalibratedBackward, &value, text) != 0) {
            state.SkipWithError(text);
            return;
        }
        benchmark::DoNotOptimize(window.data());
        ++windows;
    }
    const double lost = setup.scalar(kLostPackets) - lostBefore;
    state.counters["x_stream"] = benchmark::Counter(static_cast<double>(windows) / 10.0, benchmark::Counter::kIsRate);
    state.counters["lost_packets"] = lost;
    if (lost != 0.0) state.SkipWithError("frames were lost");
}
BENCHMARK(PluginBackwardWindow)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);

void PluginScalarRead(benchmark::State& state) {
    Setup setup;
    if (!setup.error.empty() || !setup.windowFull()) {
        state.SkipWithError(setup.error.empty() ? "no full window" : setup.error.c_str());
        return;
    }
    PointValue value{};
    char text[OXA_ERROR_TEXT_SIZE] = "";
    for (auto _ : state) {
        if (setup.getValue(kCurrentMean, &value, text) != 0) {
            state.SkipWithError(text);
            return;
        }
        benchmark::DoNotOptimize(value.value);
    }
    state.counters["reads_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(PluginScalarRead)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
