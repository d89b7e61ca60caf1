// The query round trips of oxa_itech_9120_series: ox_get_value against a peer
// on a pseudo-terminal that answers at once, for a scalar point, for a
// harmonic array point with a 51-number reply, and for a sweep of all 50
// points in id order. Each is set against a bare round trip of the same bytes
// on the same line (write the request, read the reply line, nothing else) as
// a rate ratio, whose target is at least 0.8; the sweep is also set against
// what the meter's 9600-baud line carries for its bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/bare_round_trip.h"
#include "drivers/itech_pm/itech_pm_protocol.h"
#include "drivers/itech_pm/itech_pm_table.h"
#include "include/oxautomation.h"
#include "platform/dynamic_library.h"
#include "tests/support/pty_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int scalarPoint = 12;  // VOLT_RMS
constexpr int arrayPoint = 29;   // ARRAY_HARM_CURR_AMPL

// 9600 baud, 8 data bits, no parity, one stop bit: 10 bits per byte.
constexpr int lineBaud = 9600;
constexpr int bitsPerByte = 10;

std::string arrayReply() {
    std::string reply;
    for (int i = 0; i < 51; ++i) reply += (i ? "," : "") + std::to_string(1.98 / (i + 1));
    return reply + "\n";
}

// The plug-in's line, a twin line for the bare round trips (the plug-in holds
// its port exclusively), both answered by the same instant responder.
struct Bench {
    testsupport::PtyPeer peer;
    testsupport::PtyPeer twin;
    platform::DynamicLibrary plugin;
    ox_get_value_fn getValue = nullptr;
    std::map<std::string, std::string> replies;  // request line -> reply
    std::vector<std::string> requestOf;          // by point id; "" without I/O

    Bench() {
        requestOf.resize(itech_pm::pointCount);
        for (std::size_t id = 0; id < itech_pm::pointCount; ++id) {
            const PointRow& row = itech_pm::points[id];
            if (!*row.getCommand) continue;
            const std::string request = itech_pm::requestFor(row.getCommand, false) + "\n";
            requestOf[id] = request;
            replies[request] = std::string(row.name).find("ARRAY_") != std::string::npos ? arrayReply()
                               : id == 0                                                 ? "0,\"No error\"\n"
                                                                                         : "230.125\n";
        }
        replies["SYSTEM:CLEAR \n"] = "";
        auto responder = [this](const std::string& line) {
            const auto found = replies.find(line + "\n");
            if (found == replies.end() || found->second.empty()) return testsupport::silence();
            return testsupport::answer(found->second);
        };
        peer.serve(responder);
        twin.serve(responder);

        if (!plugin.open(OXA_ITECH_PM_PLUGIN)) throw std::runtime_error(plugin.lastError());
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

Bench* bench(benchmark::State& state) {
    try {
        static auto instance = std::make_unique<Bench>();
        return instance.get();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        for (auto _ : state) {
        }
        return nullptr;
    }
}

// Each iteration reads `points` in order through the plug-in (the time
// measured) and then runs the bare round trips of the same requests on the
// twin line, so that both see the same load on a shared machine.
void measure(benchmark::State& state, Bench& b, const std::vector<int>& points, int repeat) {
    std::size_t bytes = 0;
    for (int id : points)
        if (!b.requestOf[id].empty()) bytes += b.requestOf[id].size() + b.replies[b.requestOf[id]].size();
    PointValue value{};
    char error[OXA_ERROR_TEXT_SIZE] = {};
    double driver = 0.0, bare = 0.0;  // microseconds in all
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int r = 0; r < repeat; ++r) {
            for (int id : points) {
                if (b.getValue(id, &value, error) != 0) {
                    state.SkipWithError(("ox_get_value failed for point " + std::to_string(id)).c_str());
                    return;
                }
            }
        }
        const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        state.SetIterationTime(elapsed / 1e6 / repeat);
        driver += elapsed / repeat;
        benchmark::DoNotOptimize(value.value);
        try {
            for (int id : points)
                if (!b.requestOf[id].empty())
                    bare += oxbench::bareRoundTrip(b.twin.path(), b.requestOf[id], '\n', repeat);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    const double iterations = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["bare_us"] = bare / iterations;
    state.counters["driver_us"] = driver / iterations;
    // The driver's rate as a share of the bare rate; the target is >= 0.8.
    state.counters["of_bare_rate"] = bare / driver;
    // How many times faster than the 9600-baud line carries these bytes.
    state.counters["x_line_rate"] = static_cast<double>(bytes) * bitsPerByte / lineBaud * 1e6 / (driver / iterations);
}

void BM_ScalarPoint(benchmark::State& state) {
    if (Bench* b = bench(state)) measure(state, *b, {scalarPoint}, 50);
}
BENCHMARK(BM_ScalarPoint)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ArrayPoint51Numbers(benchmark::State& state) {
    if (Bench* b = bench(state)) measure(state, *b, {arrayPoint}, 50);
}
BENCHMARK(BM_ArrayPoint51Numbers)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SweepOfAll50Points(benchmark::State& state) {
    std::vector<int> all;
    for (int id = 0; id < static_cast<int>(itech_pm::pointCount); ++id) all.push_back(id);
    if (Bench* b = bench(state)) measure(state, *b, all, 2);
}
BENCHMARK(BM_SweepOfAll50Points)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
