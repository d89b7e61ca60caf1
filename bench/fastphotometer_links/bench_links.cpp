// How fast a link moves the photometer's bytes: a peer streams flat out, the
// link runs in event mode and its owner drains the queue with readAll in the
// NewRawDataAvailable handler, as the measurement engine does. Reported per
// line (pseudo-terminal, loopback TCP) and no-data wait (0 ms, and the
// driver's 10 ms): MB/s, the multiple of the photometer's 292.5 kB/s, and the
// ratio to a bare loop (poll and read into a buffer of the same size) on the
// same kind of peer.
//
// At 125 kHz the photometer sends 1250 Response2 frames of 234 bytes per
// second: 292.5 kB/s. With the 10 ms wait the reader sleeps after every read
// that found nothing, and a pseudo-terminal holds only a few kB meanwhile:
// that line's rate is bounded by how often the reader finds it empty (at
// worst one terminal buffer per wait), not by the link's own work.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "links/serial_data_connection.h"
#include "links/tcp_data_connection.h"
#include "platform/serial_port.h"
#include "tests/support/pty_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double lineBytesPerSecond = 1250.0 * 234.0;  // 292.5 kB/s
constexpr int comNumber = 9;
// How long one measurement may wait for its bytes before it gives up and
// reports what it got.
constexpr auto patience = 10s;

enum Line { pty = 0, tcp = 1 };

// OXA_PORT_DIR with COM9 naming the peer's pseudo-terminal.
class PortDir {
public:
    explicit PortDir(const std::string& target) {
        char pattern[] = "/tmp/oxa-bench-links-XXXXXX";
        dir_ = mkdtemp(pattern);
        std::filesystem::create_symlink(target, dir_ / ("COM" + std::to_string(comNumber)));
        setenv("OXA_PORT_DIR", dir_.c_str(), 1);
    }
    ~PortDir() {
        unsetenv("OXA_PORT_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

private:
    std::filesystem::path dir_;
};

// Drains the link's queue on every NewRawDataAvailable and counts.
struct Drain : NewRawDataAvailable {
    DataConnection* link = nullptr;
    std::atomic<std::uint64_t> bytes{0};
    void operator()() override { bytes += link->readAll().size(); }
};

// Waits until `counter` has reached `target`, or patience ran out.
template <class Counter>
void waitFor(const Counter& counter, std::uint64_t target) {
    const auto end = Clock::now() + patience;
    while (counter() < target && Clock::now() < end) std::this_thread::sleep_for(200us);
}

// One streaming peer and its link, for the whole run of one benchmark.
struct LinkRun {
    std::unique_ptr<testsupport::InstrumentPeer> peer;
    std::unique_ptr<PortDir> dir;
    Drain drain;
    std::unique_ptr<DataConnection> link;  // declared last: goes first

    LinkRun(Line line, int noDataWaitMs) {
        if (line == pty) {
            auto ptyPeer = std::make_unique<testsupport::PtyPeer>();
            dir = std::make_unique<PortDir>(ptyPeer->path());
            auto serial = std::make_unique<SerialDataConnection>();
            serial->configureSerialPort(comNumber, 3000000, 0, 100, 1024, 4096);
            peer = std::move(ptyPeer);
            link = std::move(serial);
        } else {
            auto tcpPeer = std::make_unique<testsupport::TcpPeer>();
            auto socket = std::make_unique<TCPDataConnection>();
            socket->configureTcp(testsupport::TcpPeer::address, tcpPeer->port(), 0, 1000, 8192, 8192);
            peer = std::move(tcpPeer);
            link = std::move(socket);
        }
        drain.link = link.get();
        link->setMode(1);
        link->setNewRawDataAvailable(&drain);
        link->setNoDataWait(noDataWaitMs);
        link->open();
        peer->stream();
    }
    ~LinkRun() {
        peer->stopStream();
        link.reset();
    }
};

// Bytes per second of a bare loop on the same kind of peer: wait until bytes
// are there, read all of them into a buffer as large as the link's.
double bareRate(Line line) {
    static std::map<Line, double> measured;
    if (auto it = measured.find(line); it != measured.end()) return it->second;
    std::vector<char> buffer(ThreadedConnection::readBufferSize);
    std::uint64_t got = 0;
    const auto window = 300ms;
    Clock::time_point start, end;
    if (line == pty) {
        testsupport::PtyPeer peer;
        std::error_code error;
        const int fd = platform::openSerialPort(peer.path(), error);
        peer.stream();
        start = Clock::now();
        end = start + window;
        while (fd >= 0 && Clock::now() < end) {
            long n = platform::readSerialPort(fd, buffer.data(), buffer.size(), 0, error);
            if (n == 0) n = platform::readSerialPort(fd, buffer.data(), 1, 10, error);  // poll
            if (n < 0) break;
            got += static_cast<std::uint64_t>(n);
        }
        peer.stopStream();
        platform::closeSerialPort(fd);
    } else {
        testsupport::TcpPeer peer;
        boost::asio::io_context context;
        boost::asio::ip::tcp::socket socket(context);
        boost::system::error_code error;
        socket.connect(
            {boost::asio::ip::make_address(testsupport::TcpPeer::address), static_cast<unsigned short>(peer.port())},
            error);
        peer.stream();
        start = Clock::now();
        end = start + window;
        while (!error && Clock::now() < end)
            got += socket.read_some(boost::asio::buffer(buffer), error);  // waits, then takes all there is
        peer.stopStream();
    }
    const double rate = static_cast<double>(got) / std::chrono::duration<double>(Clock::now() - start).count();
    measured[line] = rate;
    return rate;
}

void BM_LinkEventMode(benchmark::State& state) {
    const Line line = static_cast<Line>(state.range(0));
    const int noDataWaitMs = static_cast<int>(state.range(1));
    // A pseudo-terminal drained once per 10 ms wait carries far less: ask
    // less of it per iteration.
    const std::uint64_t chunk = line == pty && noDataWaitMs > 0 ? 20000 : 4000000;
    LinkRun run(line, noDataWaitMs);
    auto received = [&] { return run.drain.bytes.load(); };
    waitFor(received, chunk);  // streaming has settled
    const std::uint64_t from = received();
    const auto start = Clock::now();
    std::uint64_t target = from;
    for (auto _ : state) {
        target += chunk;
        waitFor(received, target);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = static_cast<double>(received() - from) / seconds;
    state.SetBytesProcessed(static_cast<int64_t>(received() - from));
    state.counters["MB_per_s"] = rate / 1e6;
    state.counters["x_line_rate"] = rate / lineBytesPerSecond;
    state.counters["vs_bare"] = rate / bareRate(line);
}
BENCHMARK(BM_LinkEventMode)
    ->ArgNames({"tcp", "wait_ms"})
    ->Args({pty, 0})
    ->Args({pty, 10})
    ->Args({tcp, 0})
    ->Args({tcp, 10})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_BareLoop(benchmark::State& state) {
    const Line line = static_cast<Line>(state.range(0));
    double rate = 0;
    for (auto _ : state) rate = bareRate(line);
    state.counters["MB_per_s"] = rate / 1e6;
    state.counters["x_line_rate"] = rate / lineBytesPerSecond;
}
BENCHMARK(BM_BareLoop)->ArgNames({"tcp"})->Arg(pty)->Arg(tcp)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
