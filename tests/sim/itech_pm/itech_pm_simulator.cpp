#include "tests/sim/itech_pm/itech_pm_simulator.h"

#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {

// The driver's reply buffer, which an overflowing reply overfills.
constexpr size_t driverReplyBytes = 2048;

// A plausible meter on a 230 V, 50 Hz line feeding a 2 A load: the reading of
// each measurement, in short keywords.
const std::pair<const char*, double> defaultReadings[] = {
    {"CURR:AC", 2.0},          {"CURR:DC", 0.001},       {"CURR:RMS", 2.0},         {"CURR:RMN", 1.99},
    {"CURR:MN", 1.98},         {"CURR:INR", 12.5},       {"CURR:MAXP", 2.83},       {"CURR:MINP", -2.82},
    {"CURR:PPEAK", 5.65},      {"VOLT:AC", 230.0},       {"VOLT:DC", 0.05},         {"VOLT:RMS", 230.0},
    {"VOLT:RMN", 229.8},       {"VOLT:MN", 229.5},       {"VOLT:CFAC", 1.414},      {"VOLT:MAXP", 325.3},
    {"VOLT:MINP", -325.1},     {"VOLT:PPEAK", 650.4},    {"POW:ACTIVE", 437.0},     {"POW:APP", 460.0},
    {"POW:REAC", 143.6},       {"POW:PFAC", 0.95},       {"POW:PHASE", 18.19},      {"FREQ:VOLT", 50.0},
    {"FREQ:CURR", 50.0},       {"FREQ:SSO", 50.0},       {"ENER:SUM", 12.5},        {"ENER:POS", 12.5},
    {"ENER:NEG", 0.0},         {"HARM:CURR:FUND", 1.98}, {"HARM:CURR:THAR", 0.042}, {"HARM:VOLT:FUND", 229.9},
    {"HARM:VOLT:THAR", 0.012}, {"HARM:POW:FUND", 436.5}, {"HARM:POW:THAR", 0.003},
};

// Each harmonic array: entry 0 is the fundamental's, entry n the nth
// harmonic's, falling off as 1/n.
const std::pair<const char*, double> defaultArrays[] = {
    {"HARM:CURR:AMPL", 1.98}, {"HARM:CURR:THD", 0.042},   {"HARM:VOLT:AMPL", 229.9},    {"HARM:VOLT:THD", 0.012},
    {"HARM:POW:AMPL", 436.5}, {"HARM:POW:THD", 0.003},    {"HARM:POW:APP", 455.4},      {"HARM:POW:REAC", 142.1},
    {"HARM:POW:PFAC", 0.95},  {"HARM:POW:PHASE:UU", 0.0}, {"HARM:POW:PHASE:UI", 18.19}, {"HARM:POW:PHASE:II", 0.0},
};
constexpr int defaultArrayLength = 51;

std::string text(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

// A header's keywords in their short forms, so that "VOLTAGE:RMS" and
// "VOLT:RMS" name one measurement, as on the meter.
std::string shortForm(const std::string& header) {
    static const std::pair<const char*, const char*> longForms[] = {
        {"VOLTAGE", "VOLT"},   {"CURRENT", "CURR"}, {"POWER", "POW"},      {"APPARENT", "APP"},
        {"FREQUENCY", "FREQ"}, {"ENERGY", "ENER"},  {"HARMONICS", "HARM"}, {"HARMONIC", "HARM"},
    };
    std::string result;
    size_t start = 0;
    while (start <= header.size()) {
        size_t end = header.find(':', start);
        if (end == std::string::npos) end = header.size();
        std::string keyword = header.substr(start, end - start);
        for (const auto& [full, brief] : longForms)
            if (keyword == full) keyword = brief;
        result += (start ? ":" : "") + keyword;
        start = end + 1;
    }
    return result;
}

}  // namespace

ItechPmSimulator::ItechPmSimulator() : ScpiCore("ITECH Ltd.,IT9121,SIM0000001,1.00-1.00", 0) {
    for (const auto& [name, value] : defaultReadings) replies_[name] = text(value);
    for (const auto& [name, fundamental] : defaultArrays) {
        std::string reply;
        for (int i = 0; i < defaultArrayLength; ++i) reply += (i ? "," : "") + text(fundamental / (i + 1));
        replies_[name] = reply;
    }
}

const std::vector<std::string>& ItechPmSimulator::scalarMeasurements() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const auto& reading : defaultReadings) list.push_back(reading.first);
        return list;
    }();
    return names;
}

const std::vector<std::string>& ItechPmSimulator::harmonicArrays() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const auto& array : defaultArrays) list.push_back(array.first);
        return list;
    }();
    return names;
}

void ItechPmSimulator::attach(testsupport::PtyPeer& peer) {
    peer.serve([this](const std::string& request) { return handle(request); });
}

testsupport::Reply ItechPmSimulator::handle(const std::string& request) {
    testsupport::Reply reply = ScpiCore::handle(request);
    std::lock_guard<std::mutex> lock(mutex_);
    if (reply.empty()) return reply;  // silent, or a command
    if (overflow_ > 0) {
        --overflow_;
        const auto delay = reply.back().delay;
        reply.pop_back();
        testsupport::Reply over = testsupport::overfilling(std::string(overflowBytes_, '9'), driverReplyBytes);
        over.front().delay = delay;
        reply.insert(reply.end(), over.begin(), over.end());
    }
    if (!stray_.empty()) {
        reply.push_back({strayDelay_, stray_});
        stray_.clear();
    }
    return reply;
}

std::string ItechPmSimulator::queryReply(const std::string& header, const std::string&) {
    static const std::string measure = "MEASURE:SCALAR:", fetch = "FETCH:SCALAR:";
    std::string name;
    if (header.compare(0, measure.size(), measure) == 0)
        name = header.substr(measure.size());
    else if (header.compare(0, fetch.size(), fetch) == 0)
        name = header.substr(fetch.size());
    else
        return "";
    name.pop_back();  // the '?'
    const auto found = replies_.find(shortForm(name));
    if (found == replies_.end()) return "";
    ++(header[0] == 'M' ? state_.measures : state_.fetches);
    return found->second;
}

bool ItechPmSimulator::applyCommand(const std::string&, const std::string&) {
    return false;  // the meter takes no settings from the driver
}

void ItechPmSimulator::setReading(const std::string& measurement, double value) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[shortForm(upper(measurement))] = text(value);
}

void ItechPmSimulator::setArrayText(const std::string& array, const std::string& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[shortForm(upper(array))] = reply;
}

void ItechPmSimulator::setArray(const std::string& array, const std::vector<double>& values) {
    std::string reply;
    for (size_t i = 0; i < values.size(); ++i) reply += (i ? "," : "") + text(values[i]);
    setArrayText(array, reply);
}

void ItechPmSimulator::overflowReplies(int count, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    overflow_ = count;
    overflowBytes_ = bytes;
}

void ItechPmSimulator::strayLineAfterNextReply(const std::string& line, std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    stray_ = line + "\n";
    strayDelay_ = delay;
}

ItechPmSimulator::State ItechPmSimulator::state() {
    std::lock_guard<std::mutex> lock(mutex_);
    State s = state_;
    s.queuedErrors = queuedErrors();
    return s;
}

}  // namespace sim
