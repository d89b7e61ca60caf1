// The query round trip of oxa_itech_7300_series: ox_get_value against a peer
// on a pseudo-terminal that answers at once. Reports queries per second and
// what the driver adds per query over a bare blocking round trip on the same
// line (write the request, read the reply line, nothing else).
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "include/oxautomation.h"
#include "platform/dynamic_library.h"
#include "tests/support/pty_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The line, the plug-in on it and the bare round trip time, set up once.
struct Bench {
    testsupport::PtyPeer peer;
    platform::DynamicLibrary plugin;
    ox_get_value_fn getValue = nullptr;
    double bareMicroseconds = 0.0;

    Bench() {
        peer.serve([](const std::string& request) {
            if (request == "SYSTEM:ERROR?") return testsupport::answer("0,\"No error\"\n");
            if (request == "SOURCE:VOLTAGE?") return testsupport::answer("230.000\n");
            return testsupport::silence();
        });
        bareMicroseconds = bareRoundTrip(2000);

        if (!plugin.open(OXA_ITECH_AC_PLUGIN)) throw std::runtime_error(plugin.lastError());
        getValue = plugin.function<ox_get_value_fn>("ox_get_value");
        auto setConfig = plugin.function<ox_set_config_fn>("ox_set_config");
        const std::string xml = "<oxautomation><device><configuration><item name=\"port\">" + peer.path() +
                                "</item><item name=\"baudrate\">115200</item></configuration></device></oxautomation>";
        char error[OXA_ERROR_TEXT_SIZE] = {};
        if (!getValue || !setConfig || setConfig(xml.c_str(), error) != 0)
            throw std::runtime_error(std::string("setConfig failed: ") + error);
    }

    // Mean microseconds of a blocking request/reply on the peer's line.
    double bareRoundTrip(int count) {
        boost::asio::io_context io;
        boost::asio::serial_port port(io, peer.path());
        const std::string request = "SOURCE:VOLTAGE?\n";
        boost::asio::streambuf reply;
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            boost::asio::write(port, boost::asio::buffer(request));
            std::size_t n = boost::asio::read_until(port, reply, '\n');
            reply.consume(n);
        }
        const double total = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        port.close();
        return total / count;
    }
};

Bench& bench() {
    static auto instance = std::make_unique<Bench>();
    return *instance;
}

void BM_OxGetValue(benchmark::State& state) {
    Bench& b = bench();
    PointValue value{};
    char error[OXA_ERROR_TEXT_SIZE] = {};
    const auto start = Clock::now();
    for (auto _ : state) {
        if (b.getValue(2, &value, error) != 0) {
            state.SkipWithError("ox_get_value failed");
            break;
        }
        benchmark::DoNotOptimize(value.value);
    }
    const double perQuery = std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                            std::max<int64_t>(1, state.iterations());
    state.counters["queries"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bare_us"] = b.bareMicroseconds;
    state.counters["overhead_us"] = perQuery - b.bareMicroseconds;
}
BENCHMARK(BM_OxGetValue)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
