/*
 * A simulated ITECH power meter that takes no settings and only answers measurement queries. Every
 * measurement, scalar or harmonic array, can be asked through a MEASure and a FETCh header.
 * replies_ holds the ready-made reply text for each measurement, scalars first, and queryReply
 * returns it and counts which form was used. handle wraps the core's handling to overfill replies
 * or add a stray line after one. The setters take mutex_ and edit replies_ through reply().
 */
#include "tests/sim/itech_pm/itech_pm_simulator.h"

#include <cstdio>
#include <iterator>
#include <stdexcept>

namespace sim {

namespace {

// The driver's reply buffer, which an overflowing reply overfills.
constexpr size_t driverReplyBytes = 2048;

// A plausible meter on a 230 V, 50 Hz line feeding a 2 A load: the reading of
// each measurement, named by its header after "SCALar:".
const std::pair<const char*, double> defaultReadings[] = {
    {"CURRent:AC", 2.0},
    {"CURRent:DC", 0.001},
    {"CURRent:RMS", 2.0},
    {"CURRent:RMN", 1.99},
    {"CURRent:MN", 1.98},
    {"CURRent:INR", 12.5},
    {"CURRent:MAXP", 2.83},
    {"CURRent:MINP", -2.82},
    {"CURRent:PPEAK", 5.65},
    {"VOLTage:AC", 230.0},
    {"VOLTage:DC", 0.05},
    {"VOLTage:RMS", 230.0},
    {"VOLTage:RMN", 229.8},
    {"VOLTage:MN", 229.5},
    {"VOLTage:CFAC", 1.414},
    {"VOLTage:MAXP", 325.3},
    {"VOLTage:MINP", -325.1},
    {"VOLTage:PPEAK", 650.4},
    {"POWer:ACTIVE", 437.0},
    {"POWer:APParent", 460.0},
    {"POWer:REAC", 143.6},
    {"POWer:PFAC", 0.95},
    {"POWer:PHASE", 18.19},
    {"FREQuency:VOLTage", 50.0},
    {"FREQuency:CURRent", 50.0},
    {"FREQuency:SSO", 50.0},
    {"ENERgy:SUM", 12.5},
    {"ENERgy:POS", 12.5},
    {"ENERgy:NEG", 0.0},
    {"HARMonics:CURRent:FUND", 1.98},
    {"HARMonics:CURRent:THAR", 0.042},
    {"HARMonics:VOLTage:FUND", 229.9},
    {"HARMonics:VOLTage:THAR", 0.012},
    {"HARMonics:POWer:FUND", 436.5},
    {"HARMonics:POWer:THAR", 0.003},
};

// Each harmonic array: entry 0 is the fundamental's, entry n the nth
// harmonic's, falling off as 1/n.
const std::pair<const char*, double> defaultArrays[] = {
    {"HARMonics:CURRent:AMPL", 1.98},    {"HARMonics:CURRent:THD", 0.042},    {"HARMonics:VOLTage:AMPL", 229.9},
    {"HARMonics:VOLTage:THD", 0.012},    {"HARMonics:POWer:AMPL", 436.5},     {"HARMonics:POWer:THD", 0.003},
    {"HARMonics:POWer:APParent", 455.4}, {"HARMonics:POWer:REAC", 142.1},     {"HARMonics:POWer:PFAC", 0.95},
    {"HARMonics:POWer:PHASE:UU", 0.0},   {"HARMonics:POWer:PHASE:UI", 18.19}, {"HARMonics:POWer:PHASE:II", 0.0},
};
// Entries 0..50: the fundamental and 50 more.
constexpr int defaultArrayLength = 51;
// Indices below scalars are readings; the rest are arrays, in table order.
constexpr size_t scalars = std::size(defaultReadings);
constexpr size_t measurements = scalars + std::size(defaultArrays);

const char* measurement(size_t index) {
    return index < scalars ? defaultReadings[index].first : defaultArrays[index - scalars].first;
}

// Every measurement in both forms; the key of the measurement i is 2 i in
// the MEASURE form, 2 i + 1 in the FETCH form.
std::vector<ScpiCore::Header> tree() {
    // For example, measurement 0 ("CURRent:AC") gets key 0 for MEASure and key 1 for FETCh;
    // queryReply recovers the index as key / 2.
    std::vector<ScpiCore::Header> headers;
    for (size_t i = 0; i < measurements; ++i) {
        headers.push_back({std::string("MEASure:SCALar:") + measurement(i), static_cast<int>(2 * i)});
        headers.push_back({std::string("FETCh:SCALar:") + measurement(i), static_cast<int>(2 * i + 1)});
    }
    return headers;
}

// Prints with %.10g: up to ten significant digits with no trailing zeros, so 2.0 becomes "2" and
// 0.001 becomes "0.001".
std::string text(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

}  // namespace

// A channel count of 0, since the meter has no outputs.
ItechPmSimulator::ItechPmSimulator() : ScpiCore("ITECH Ltd.,IT9121,SIM0000001,1.00-1.00", 0, tree()) {
    for (const auto& reading : defaultReadings) replies_.push_back(text(reading.second));
    for (const auto& array : defaultArrays) {
        std::string reply;
        // Entry i is the value divided by i + 1, so CURRent:AMPL reads "1.98,0.99,0.66,...".
        for (int i = 0; i < defaultArrayLength; ++i) reply += (i ? "," : "") + text(array.second / (i + 1));
        replies_.push_back(reply);
    }
}

const std::vector<std::string>& ItechPmSimulator::scalarMeasurements() {
    // Built on first use, once, in table order.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const auto& reading : defaultReadings) list.push_back(shortForm(reading.first));
        return list;
    }();
    return names;
}

const std::vector<std::string>& ItechPmSimulator::harmonicArrays() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const auto& array : defaultArrays) list.push_back(shortForm(array.first));
        return list;
    }();
    return names;
}

// Returns a reference into replies_, so callers hold mutex_ while they write through it. A name
// that matches no header throws invalid_argument.
std::string& ItechPmSimulator::reply(const std::string& name) {
    for (size_t i = 0; i < measurements; ++i)
        if (matches(measurement(i), name)) return replies_[i];
    throw std::invalid_argument("the meter has no measurement " + name);
}

void ItechPmSimulator::attach(testsupport::PtyPeer& peer) {
    // Serves through this class's handle, so overflow and stray lines reach the peer. The meter
    // must outlive the serving.
    peer.serve([this](const std::string& request) { return handle(request); });
}

testsupport::Reply ItechPmSimulator::handle(const std::string& request) {
    testsupport::Reply reply = ScpiCore::handle(request);
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty reply passes untouched, so any pending overflow or stray line waits for the next
    // answered query.
    if (reply.empty()) return reply;  // silent, or a command
    if (overflow_ > 0) {
        --overflow_;
        const auto delay = reply.back().delay;
        // Only the last step, the one carrying the final answer, is replaced by overflowBytes_ '9'
        // characters overfilling the 2048-byte buffer, with the replaced step's delay moved onto
        // the first piece.
        reply.pop_back();
        testsupport::Reply over = testsupport::overfilling(std::string(overflowBytes_, '9'), driverReplyBytes);
        over.front().delay = delay;
        reply.insert(reply.end(), over.begin(), over.end());
    }
    if (!stray_.empty()) {
        // The stray line follows the reply as a step of its own and is sent only once.
        reply.push_back({strayDelay_, stray_});
        stray_.clear();
    }
    return reply;
}

std::string ItechPmSimulator::queryReply(int key, const std::string&) {
    // An odd key means a FETCh, an even key a MEASure.
    ++(key % 2 ? state_.fetches : state_.measures);
    return replies_[static_cast<size_t>(key / 2)];
}

bool ItechPmSimulator::applyCommand(int, const std::string&) {
    // Every key is refused, so any measurement header sent as a command is treated like an unknown
    // header.
    return false;  // the meter takes no settings from the driver
}

void ItechPmSimulator::setReading(const std::string& measurement, double value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The stored text is formatted, e.g. 230.0 becomes "230".
    reply(measurement) = text(value);
}

void ItechPmSimulator::setArrayText(const std::string& array, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The bytes are stored as given, so a malformed array can be served.
    reply(array) = bytes;
}

void ItechPmSimulator::setArray(const std::string& array, const std::vector<double>& values) {
    std::string reply;
    // The values are joined with commas, e.g. {1, 0.5} gives "1,0.5". The lock is taken inside
    // setArrayText.
    for (size_t i = 0; i < values.size(); ++i) reply += (i ? "," : "") + text(values[i]);
    setArrayText(array, reply);
}

void ItechPmSimulator::overflowReplies(int count, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // count is how many answered queries get overfilled, bytes the length of each overflowing
    // reply.
    overflow_ = count;
    overflowBytes_ = bytes;
}

void ItechPmSimulator::strayLineAfterNextReply(const std::string& line, std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting a new line before the next reply replaces the one still pending.
    stray_ = line + "\n";
    strayDelay_ = delay;
}

ItechPmSimulator::State ItechPmSimulator::state() {
    // The count of queued errors comes from the core, read under the same lock.
    std::lock_guard<std::mutex> lock(mutex_);
    State s = state_;
    s.queuedErrors = queuedErrors();
    return s;
}

}  // namespace sim
