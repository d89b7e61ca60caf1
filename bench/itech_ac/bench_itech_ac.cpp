// The query round trip of oxa_itech_7300_series: ox_get_value against a peer
// on a pseudo-terminal that answers at once. Reports queries per second, what
// the driver adds per query over a bare round trip on the same line (write
// the request, read the reply line, nothing else), and how the rate compares
// with what the supply's serial line itself carries at 9600 baud.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/common/bare_round_trip.h"
#include "include/oxautomation.h"
#include "platform/dynamic_library.h"
#include "tests/support/pty_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The exchange measured: the programmed voltage and its reply.
const std::string request = "SOURCE:VOLTAGE?\n";
const std::string reply = "230.000\n";

// The supply's line: 9600 baud, 8 data bits, no parity, one stop bit, so
// 10 bits on the wire per byte. One exchange of request and reply takes
// (16 + 8) * 10 / 9600 s = 25 ms there: at most 40 queries per second.
constexpr int lineBaud = 9600;
constexpr int bitsPerByte = 10;
double lineQueriesPerSecond() {
    return static_cast<double>(lineBaud) / bitsPerByte / static_cast<double>(request.size() + reply.size());
}

// The line, the plug-in on it and the bare round trip time, set up once.
struct Bench {
    testsupport::PtyPeer peer;
    platform::DynamicLibrary plugin;
    ox_get_value_fn getValue = nullptr;
    double bareMicroseconds = 0.0;

    Bench() {
        peer.serve([](const std::string& line) {
            if (line == "SYSTEM:ERROR?") return testsupport::answer("0,\"No error\"\n");
            if (line + "\n" == request) return testsupport::answer(reply);
            return testsupport::silence();
        });
        bareMicroseconds = oxbench::bareRoundTrip(peer.path(), request, '\n', 2000);

        if (!plugin.open(OXA_ITECH_AC_PLUGIN)) throw std::runtime_error(plugin.lastError());
        getValue = plugin.function<ox_get_value_fn>("ox_get_value");
        auto setConfig = plugin.function<ox_set_config_fn>("ox_set_config");
        const std::string xml = "<oxautomation><device><configuration><item name=\"port\">" + peer.path() +
                                "</item><item name=\"baudrate\">" + std::to_string(lineBaud) +
                                "</item></configuration></device></oxautomation>";
        char error[OXA_ERROR_TEXT_SIZE] = {};
        if (!getValue || !setConfig || setConfig(xml.c_str(), error) != 0)
            throw std::runtime_error(std::string("setConfig failed: ") + error);
    }
};

Bench& bench() {
    static auto instance = std::make_unique<Bench>();
    return *instance;
}

void BM_OxGetValue(benchmark::State& state) {
    Bench* b = nullptr;
    try {
        b = &bench();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        for (auto _ : state) {
        }
        return;
    }
    PointValue value{};
    char error[OXA_ERROR_TEXT_SIZE] = {};
    const auto start = Clock::now();
    for (auto _ : state) {
        if (b->getValue(2, &value, error) != 0) {
            state.SkipWithError("ox_get_value failed");
            break;
        }
        benchmark::DoNotOptimize(value.value);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double iterations = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    const double perQuery = seconds * 1e6 / iterations;
    state.counters["queries"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bare_us"] = b->bareMicroseconds;
    state.counters["overhead_us"] = perQuery - b->bareMicroseconds;
    // Against the real line: the queries per second 9600 baud allows for this
    // exchange, and how many times that the driver manages without the line.
    state.counters["line_9600_queries"] = lineQueriesPerSecond();
    state.counters["x_line_rate"] = iterations / seconds / lineQueriesPerSecond();
}
BENCHMARK(BM_OxGetValue)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
