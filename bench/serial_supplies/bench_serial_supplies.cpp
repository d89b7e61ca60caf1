// The query round trip of the serial supply plug-ins: ox_get_value against a
// peer on a pseudo-terminal that answers at once. For each supply: queries
// per second, what the driver adds per query over a bare round trip on the
// same line (write the request, read the reply, nothing else), and how the
// rate compares with what the instrument's serial line itself carries.
// Settling polls as fast as the line allows, so the driver should manage many
// times the line's rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/common/bare_round_trip.h"
#include "include/oxautomation.h"
#include "platform/dynamic_library.h"
#include "tests/support/pty_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// One supply's measured exchange and its line.
struct Supply {
    const char* plugin;
    int pointId;                               // the point whose query is measured
    std::string request;                       // as it goes out, terminator included
    std::string reply;                         // as it comes back, terminator included
    char terminator;                           // of the requests
    int baud;                                  // the instrument's line: 8N1, 10 bits a byte
    std::string items;                         // configuration items beyond the port
    std::map<std::string, std::string> setUp;  // what setConfig asks, and the answers

    // Queries per second the line carries for this exchange.
    double lineQueriesPerSecond() const {
        return static_cast<double>(baud) / 10.0 / static_cast<double>(request.size() + reply.size());
    }
};

// The ITECH IT7300 AC supply: programmed voltage at 9600 baud, (16 + 8)
// bytes: 40 queries per second.
const Supply itechAc{OXA_ITECH_AC_PLUGIN,
                     2,
                     "SOURCE:VOLTAGE?\n",
                     "230.000\n",
                     '\n',
                     9600,
                     "<item name=\"baudrate\">9600</item>",
                     {{"SYSTEM:ERROR?", "0,\"No error\"\n"}}};

// The ITECH IT6300 DC supply: measured voltage at 115200 baud, (27 + 6)
// bytes: 349 queries per second. Its queries echo on standard output.
const Supply itechDc{OXA_ITECH_DC_PLUGIN,
                     5,
                     "MEASURE:SCALAR:VOLTAGE:DC?\n",
                     "5.000\n",
                     '\n',
                     115200,
                     "<item name=\"baudrate\">115200</item>",
                     {{"SYSTEM:ERROR?", "0,\"No error\"\n"}, {"*IDN?", "ITECH Ltd.,IT6322,BENCH,1.0\n"}}};

// The TDK-Lambda supply: measured voltage at 9600 baud, (4 + 6) bytes: 96
// queries per second.
const Supply tdkLambda{OXA_TDKLAMBDA_PLUGIN, 3, "MV?\r", "5.000\r", '\r', 9600, "<item name=\"baudrate\">9600</item>",
                       {{"ADR 6", "OK\r"}}};

// The line, the plug-in on it and the bare round trip time, set up once per
// supply.
class Bench {
public:
    explicit Bench(const Supply& supply) {
        peer_.serve(
            [&supply](const std::string& line) {
                if (line + supply.terminator == supply.request) return testsupport::answer(supply.reply);
                auto found = supply.setUp.find(line);
                if (found != supply.setUp.end()) return testsupport::answer(found->second);
                return testsupport::silence();
            },
            supply.terminator);
        bareMicroseconds_ = oxbench::bareRoundTrip(peer_.path(), supply.request, supply.reply.back(), 2000);

        if (!plugin_.open(supply.plugin)) throw std::runtime_error(plugin_.lastError());
        getValue_ = plugin_.function<ox_get_value_fn>("ox_get_value");
        auto setConfig = plugin_.function<ox_set_config_fn>("ox_set_config");
        const std::string xml = "<oxautomation><device><configuration><item name=\"port\">" + peer_.path() + "</item>" +
                                supply.items + "</configuration></device></oxautomation>";
        char error[OXA_ERROR_TEXT_SIZE] = {};
        if (!getValue_ || !setConfig || setConfig(xml.c_str(), error) != 0)
            throw std::runtime_error(std::string("setConfig failed: ") + error);
    }

    ox_get_value_fn getValue() const { return getValue_; }
    double bareMicroseconds() const { return bareMicroseconds_; }

private:
    testsupport::PtyPeer peer_;
    platform::DynamicLibrary plugin_;
    ox_get_value_fn getValue_ = nullptr;
    double bareMicroseconds_ = 0.0;
};

// What the plug-ins print while they are measured (the DC supply's echo)
// goes where a host's output would, but not into the report.
class QuietOutput {
public:
    QuietOutput() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
    ~QuietOutput() { std::cout.rdbuf(saved_); }

private:
    std::ofstream sink_{"/dev/null"};
    std::streambuf* saved_;
};

void queryRoundTrip(benchmark::State& state, const Supply& supply) {
    static std::map<const Supply*, std::unique_ptr<Bench>> benches;
    Bench* b = nullptr;
    try {
        QuietOutput quiet;
        auto& slot = benches[&supply];
        if (!slot) slot = std::make_unique<Bench>(supply);
        b = slot.get();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        for (auto _ : state) {
        }
        return;
    }
    PointValue value{};
    char error[OXA_ERROR_TEXT_SIZE] = {};
    bool failed = false;
    const auto start = Clock::now();
    {
        QuietOutput quiet;
        for (auto _ : state) {
            if (b->getValue()(supply.pointId, &value, error) != 0) {
                failed = true;
                break;
            }
            benchmark::DoNotOptimize(value.value);
        }
    }
    if (failed) {
        state.SkipWithError("ox_get_value failed");
        return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double iterations = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["queries"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bare_us"] = b->bareMicroseconds();
    state.counters["overhead_us"] = seconds * 1e6 / iterations - b->bareMicroseconds();
    state.counters["line_queries"] = supply.lineQueriesPerSecond();
    state.counters["x_line_rate"] = iterations / seconds / supply.lineQueriesPerSecond();
}

BENCHMARK_CAPTURE(queryRoundTrip, itech_7300_series_9600, itechAc)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(queryRoundTrip, itech_6300_6700_115200, itechDc)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(queryRoundTrip, tdklambda_9600, tdkLambda)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
