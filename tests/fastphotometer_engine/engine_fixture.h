#pragma once
// The measurement engine facing the simulated fast photometer over loopback
// TCP or a pseudo-terminal, and what the tests read back: the requests the
// photometer received (exact bytes, arrival times) and the sample records
// the engine made.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "links/serial_data_connection.h"
#include "links/tcp_data_connection.h"
#include "oxfastphotometer.h"
#include "stamped_link.h"
#include "tests/fastphotometer_links/port_dir.h"
#include "tests/sim/fastphotometer/fastphotometer_server.h"
#include "tests/sim/fastphotometer/fastphotometer_simulator.h"

namespace enginetest {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The engine with its seams open: timings, a link of the test's, records.
class TestEngine : public OXFastPhotometer {
public:
    explicit TestEngine(const Timing& timing) : OXFastPhotometer(timing) {}
    TestEngine(const Timing& timing, std::unique_ptr<DataConnection> link)
        : OXFastPhotometer(timing, std::move(link)) {}
    using OXFastPhotometer::observeRecords;
    using OXFastPhotometer::replaceLink;
};

// Timings short enough for a quick suite; the pauses keep their real 100 ms
// where a test measures them (realTiming()). The sample wait's floor is long:
// a wait that ends with its samples costs nothing more, and on a busy machine
// a sanitizer build may take seconds over a series; a test of the floor sets
// its own.
inline OXFastPhotometer::Timing quickTiming() {
    OXFastPhotometer::Timing t;
    t.commandPause = 20ms;
    t.flashWait = 300ms;
    t.collectionFloor = 20000ms;
    return t;
}
inline OXFastPhotometer::Timing realTiming() {
    return OXFastPhotometer::Timing{};
}

enum class Line { tcp, pty };
inline std::string lineName(const testing::TestParamInfo<Line>& info) {
    return info.param == Line::tcp ? "Tcp" : "Pty";
}

// "55 CC 04 00 00 07 3F" as bytes.
inline Bytes hex(const std::string& text) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 3)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}
inline std::string hexText(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (auto b : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Polls `condition` until it holds or `limit` passes. The default limit is
// for what must come: patient, as a busy machine only makes it later, and
// nothing when it comes.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Sample records as the engine made them, kept for the test's thread. Only
// the first `limit_` are kept (a flat-out stream makes ~100k a second);
// count() goes on counting every record delivered, so a test waiting for
// more records on a long run waits on count(), not on the kept ones.
class RecordLog {
public:
    void add(const SampleRecord* records, std::size_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        delivered_ += count;
        if (records_.size() < limit_) records_.insert(records_.end(), records, records + count);
    }
    std::vector<SampleRecord> records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    // Every record delivered since the start or the last clear(), kept or not.
    std::size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return delivered_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
        delivered_ = 0;
    }

private:
    mutable std::mutex mutex_;
    std::vector<SampleRecord> records_;
    std::size_t delivered_ = 0;
    std::size_t limit_ = 1u << 20;
};

// The photometer, its lines and the engine connected to one of them (not
// opened). Declared in this order so that the engine (and its link's reader)
// goes first, then the server, then the simulator.
struct Bench {
    explicit Bench(Line line, OXFastPhotometer::Timing timing = quickTiming()) : line(line), engine(timing) {
        engine.observeRecords([this](const SampleRecord* r, std::size_t n) { log.add(r, n); });
        if (line == Line::tcp) {
            engine.connectTcp("127.0.0.1", server.tcpPort(), 0, 100, 1024, 4096);
        } else {
            ports.add(3, server.ptyPath());
            engine.connectSerialPort(3, 115200, 0, 100, 1024, 4096);
        }
        engine.setNoDataWait(10);  // as the driver sets it
    }
    ~Bench() {
        simulator.paceBy(nullptr, 0);  // before the log goes
        engine.observeRecords(nullptr);
    }

    // The stream waits while it is `lead` samples ahead of the records the
    // engine made: a sanitizer build on a busy machine converts fewer
    // samples a second than the real rates send, and over loopback TCP it
    // would fall megabytes behind, which it then takes in batches that every
    // wait (and the end of the test) waits for.
    void paceStream(std::uint64_t lead) {
        simulator.paceBy([this] { return log.count(); }, lead);
    }

    // The engine on a link like its own whose writes are stamped (before
    // open()): where a test measures the engine's pauses.
    StampedLink& stampWrites() {
        std::unique_ptr<DataConnection> link;
        if (line == Line::tcp) {
            auto tcp = std::make_unique<TCPDataConnection>();
            tcp->configureTcp("127.0.0.1", server.tcpPort(), 0, 100, 1024, 4096);
            link = std::move(tcp);
        } else {
            auto serial = std::make_unique<SerialDataConnection>();
            serial->configureSerialPort(3, 115200, 0, 100, 1024, 4096);
            link = std::move(serial);
        }
        auto stamped = std::make_unique<StampedLink>(std::move(link));
        StampedLink& kept = *stamped;
        engine.replaceLink(std::move(stamped));
        engine.setNoDataWait(10);
        return kept;
    }

    bool open() {
        if (!engine.open()) return false;
        // Over TCP the photometer takes the connection on its own thread.
        return line == Line::pty || eventually([this] { return server.tcpConnected(); });
    }

    // The well-formed requests received so far, as hex text.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& r : simulator.requests()) out.push_back(hexText(r.bytes));
        return out;
    }
    std::vector<sim::RecordedRequest> recorded() const { return simulator.requests(); }
    bool waitRequests(std::size_t count) { return simulator.waitForRequests(count); }

    Line line;
    sim::FastPhotometerSimulator simulator;
    sim::FastPhotometerServer server{simulator};
    linktest::PortDir ports;
    RecordLog log;
    TestEngine engine;
};

}  // namespace enginetest
