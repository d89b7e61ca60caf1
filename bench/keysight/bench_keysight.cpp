// A numeric read of oxa_keysight_E364xA (measureVoltageDC) through our own
// VISA library over a loopback SOCKET, against a TCP peer that answers at
// once; set against a bare socket loop that sends the same two lines (the
// query and the error query) to a peer of its own that answers the same, and
// reads their replies. The two alternate, one of each per iteration, so that
// both see the same load on the machine. The goal: the plug-in's calls per
// second at least 0.8 of the bare loops per second (x_bare).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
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

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

const std::string query = "MEASURE:VOLTage?\n";
const std::string errorQuery = "SYSTEM:ERROR?\n";
const std::string reading = "+1.25000000E+01\n";
constexpr int measureVoltageDC = 4;

testsupport::Reply supply(const std::string& line) {
    if (line == "SYSTEM:ERROR?") return testsupport::answer("+0,\"No error\"\n");
    if (line + "\n" == query) return testsupport::answer(reading);
    if (line == "*IDN?") return testsupport::answer("Keysight Technologies,E3646A,0,2.4-5.0-1.0\n");
    if (line == "INSTrument:SELect?") return testsupport::answer("OUTP1\n");
    return testsupport::silence();
}

// The plug-in on one peer, the bare loop's socket on another, set up once.
struct Bench {
    testsupport::TcpPeer pluginPeer;
    testsupport::TcpPeer barePeer;
    asio::io_context context;
    asio::ip::tcp::socket bare{context};
    asio::streambuf in;
    platform::DynamicLibrary plugin;
    ox_get_value_fn getValue = nullptr;

    Bench() {
        pluginPeer.serve(supply);
        barePeer.serve(supply);
        bare.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(barePeer.port())});
        bare.set_option(asio::ip::tcp::no_delay(true));

        const std::string resource = "TCPIP0::127.0.0.1::" + std::to_string(pluginPeer.port()) + "::SOCKET";
        setenv("OXA_VISA_LIBRARY", "builtin", 1);
        setenv("OXA_VISA_RESOURCES", resource.c_str(), 1);
        if (!plugin.open(OXA_E364XA_PLUGIN)) throw std::runtime_error(plugin.lastError());
        getValue = plugin.function<ox_get_value_fn>("ox_get_value");
        auto setConfig = plugin.function<ox_set_config_fn>("ox_set_config");
        const std::string xml = "<oxautomation><device><configuration><item name=\"visa\">" + resource +
                                "</item></configuration></device></oxautomation>";
        char error[OXA_ERROR_TEXT_SIZE] = {};
        if (!getValue || !setConfig || setConfig(xml.c_str(), error) != 0)
            throw std::runtime_error(std::string("setConfig failed: ") + error);
    }

    // The two lines and their replies on the bare socket.
    void bareLoop() {
        for (const std::string* line : {&query, &errorQuery}) {
            asio::write(bare, asio::buffer(*line));
            in.consume(asio::read_until(bare, in, '\n'));
        }
    }
};

Bench& bench() {
    static auto instance = std::make_unique<Bench>();
    return *instance;
}

void BM_OxGetValueMeasureVoltage(benchmark::State& state) {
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
    Clock::duration pluginTime{}, bareTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        if (b->getValue(measureVoltageDC, &value, error) != 0 || value.value != 12.5) {
            state.SkipWithError("ox_get_value failed");
            break;
        }
        const auto between = Clock::now();
        try {
            b->bareLoop();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        const auto end = Clock::now();
        pluginTime += between - start;
        bareTime += end - between;
        state.SetIterationTime(std::chrono::duration<double>(between - start).count());
    }
    const double iterations = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    const double pluginSeconds = std::max(1e-9, std::chrono::duration<double>(pluginTime).count());
    const double bareSeconds = std::max(1e-9, std::chrono::duration<double>(bareTime).count());
    state.counters["calls_per_s"] = iterations / pluginSeconds;
    state.counters["bare_loops_per_s"] = iterations / bareSeconds;
    // Goal: 0.8 or more.
    state.counters["x_bare"] = bareSeconds / pluginSeconds;
}
BENCHMARK(BM_OxGetValueMeasureVoltage)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
