/*
 * Turns CR-ended Manson requests into state changes and replies. respond() returns the garbage
 * string if one is set, and otherwise passes the request to the SDP or SSP parser. Each parser
 * checks the request's exact shape, then either reads or measures state_, or changes it and calls
 * retarget so that outputs_[0] follows the active preset. A request that is not understood returns
 * "", which means no reply. The public setters lock mutex_; respond() and the parsers do not.
 */
#include "tests/sim/manson/manson_simulator.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace sim {

namespace {

const std::string ok = "OK\r";
constexpr std::size_t flagCount = 14;

// Exactly `count` decimal digits.
bool digits(const std::string& text, std::size_t count, int& value) {
    // Signs, blanks and wrong lengths are rejected, so stoi only ever sees digits. For example,
    // "0123" with count 4 gives 123.
    if (text.size() != count || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoi(text);
    return true;
}

// A device address: one to six decimal digits.
bool decimal(const std::string& text, int& value) {
    // The six-digit limit keeps the value well within int.
    if (text.empty() || text.size() > 6) return false;
    return digits(text, text.size(), value);
}

// A value in `unit`s as `width` digits, clamped to what they can show.
std::string field(double value, double unit, int width) {
    // For field(12.3, 0.1, 3): limit is 999, figure is floor(123 + 0.5) = 123, and the text is
    // "123". A negative or NaN figure becomes 0, and anything above the limit clamps to it, for
    // example 9999 at width 4.
    const double limit = std::pow(10.0, width) - 1;
    double figure = std::floor(value / unit + 0.5);
    if (!(figure >= 0)) figure = 0;
    if (figure > limit) figure = limit;
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, static_cast<int>(figure));
    return text;
}

// Splits on each single space and keeps empty parts. "SESS 3 " gives {"SESS", "3", ""}, and ""
// gives {""}, so parts[0] always exists.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto blank = text.find(' ', start);
        parts.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) return parts;
        start = blank + 1;
    }
}

}  // namespace

MansonSimulator::MansonSimulator(Series series, int address)
    : LineSimulator('\r', 1), series_(series), address_(address) {
    // The SDP has one setting, held in presets[0], so selecting 0 makes active() return it. The
    // SSP keeps the default selection of 3.
    if (series_ == Series::sdp) state_.selected = 0;
    retarget();
}

MansonSimulator::State MansonSimulator::state() {
    std::lock_guard<std::mutex> lock(mutex_);
    State snapshot = state_;
    // state_ does not keep the measured fields; they are filled in on each call.
    measure(snapshot.measuredVolts, snapshot.measuredAmperes, snapshot.constantCurrent);
    return snapshot;
}

void MansonSimulator::setOutput(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.output = on;
    retarget();
}

void MansonSimulator::setSetting(int preset, double volts, double amperes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (preset < 0 || preset >= presetCount) return;
    state_.presets[preset] = {volts, amperes};
    retarget();
}

void MansonSimulator::answerBareAcknowledgement(bool bare) {
    std::lock_guard<std::mutex> lock(mutex_);
    bare_ = bare;
}

void MansonSimulator::answerGarbage(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    garbage_ = bytes;
}

MansonSimulator::Preset& MansonSimulator::active() {
    return state_.presets[state_.selected];
}

void MansonSimulator::retarget() {
    outputs_[0].retarget(state_.output ? active().volts : 0.0);
}

void MansonSimulator::measure(double& volts, double& amperes, bool& constantCurrent) {
    OutputModel& output = outputs_[0];
    volts = state_.output ? output.measured(true) : 0.0;
    const double ohms = output.loadOhms();
    amperes = ohms > 0 ? volts / ohms : 0.0;
    // Example: 12.3 V into 10 ohms would draw 1.23 A. That is above a 0.5 A limit, so the current
    // holds at 0.5 A and the volts drop to 5.0. With a load of 0 ohms, amperes stay 0 and constant
    // current never triggers.
    constantCurrent = state_.output && amperes > active().amperes;
    if (constantCurrent) {
        amperes = active().amperes;
        volts = amperes * ohms;
    }
}

std::string MansonSimulator::valueReply(const std::string& value) const {
    // With bare_ set, the value is dropped and only the acknowledgement is sent.
    return bare_ ? ok : value + "\r" + ok;
}

std::string MansonSimulator::respond(const std::string& request) {
    // Garbage replaces every reply, even to requests that are not understood, and leaves the state
    // unchanged.
    if (!garbage_.empty()) return garbage_;
    return series_ == Series::sdp ? respondSdp(request) : respondSsp(request);
}

std::string MansonSimulator::respondSdp(const std::string& request) {
    // "WORD ADDRESS" for a query; "WORD ADDRESS ARGUMENT" for a command, or
    // "WORD ARGUMENT" at address 0.
    const std::vector<std::string> parts = split(request);
    const std::string& word = parts[0];
    const bool query = word == "GETS" || word == "GETD" || word == "GPAL";
    int address = 0;
    std::string argument;
    if (query) {
        if (parts.size() != 2 || !decimal(parts[1], address)) return "";
    } else if (parts.size() == 3) {
        // A supply at address 0 only accepts the two-part form, so "SOUT 3 00" is dropped here or
        // at the address check.
        if (!decimal(parts[1], address) || address == 0) return "";
        argument = parts[2];
    } else if (parts.size() == 2) {
        argument = parts[1];
    } else {
        return "";
    }
    // The two-part form leaves address at 0, so a supply at a nonzero address ignores it.
    if (address != address_) return "";  // another supply on the bus

    // The SDP always regulates to presets[0], whatever selected holds.
    Preset& setting = state_.presets[0];
    if (word == "GETS") return valueReply(field(setting.volts, 0.1, 3) + field(setting.amperes, 0.01, 3));
    if (word == "GETD" || word == "GPAL") {
        double volts = 0, amperes = 0;
        bool cc = false;
        measure(volts, amperes, cc);
        const std::string display = field(volts, 0.01, 4) + field(amperes, 0.001, 4);
        if (word == "GETD") return valueReply(display);
        std::string flags(flagCount, '1');
        // Every flag other than 0, 12 and 13 is fixed at '1'.
        flags[0] = cc ? '0' : '1';
        flags[12] = state_.output ? '1' : '0';
        flags[13] = state_.locked ? '0' : '1';
        return valueReply(display + flags);
    }
    int figure = 0;
    if (word == "SOUT" && (argument == "00" || argument == "01")) {
        // "00" switches the output on and "01" switches it off.
        state_.output = argument == "00";
    } else if (word == "VOLT" && digits(argument, 4, figure)) {
        // For example, "0123" gives 12.3 V.
        setting.volts = figure / 10.0;
    } else if (word == "CURR" && digits(argument, 4, figure)) {
        setting.amperes = figure / 100.0;
    } else if ((word == "SESS" || word == "ENDS") && argument.empty()) {
        state_.locked = word == "SESS";
    } else {
        return "";
    }
    retarget();
    return ok;
}

std::string MansonSimulator::respondSsp(const std::string& request) {
    if (request == "GOUT") return valueReply(state_.output ? "1" : "0");
    if (request == "GABC") return valueReply(std::to_string(state_.selected));
    // Five characters is the word plus a preset digit; nine is the word, a digit and four more
    // digits.
    if (request.size() != 5 && request.size() != 9) return "";
    const std::string word = request.substr(0, 4);
    const std::string rest = request.substr(4);
    int preset = 0, figure = 0;
    if ((word == "GETS" || word == "GETD") && digits(rest, 1, preset)) {
        if (word == "GETS")
            return valueReply(field(state_.presets[preset].volts, 0.01, 4) +
                              field(state_.presets[preset].amperes, 0.01, 4));
        double volts = 0, amperes = 0;
        bool cc = false;
        measure(volts, amperes, cc);
        // The preset digit is checked but not used: GETD always measures the output. Unlike the
        // SDP, amperes are given in 0.01 A.
        return valueReply(field(volts, 0.01, 4) + field(amperes, 0.01, 4));
    }
    if (word == "SOUT" && (rest == "0" || rest == "1")) {
        state_.output = rest == "1";
    } else if (word == "SABC" && digits(rest, 1, preset)) {
        state_.selected = preset;
    } else if ((word == "VOLT" || word == "CURR") && digits(rest.substr(0, 1), 1, preset) &&
               digits(rest.substr(1), 4, figure)) {
        if (word == "VOLT")
            state_.presets[preset].volts = figure / 100.0;
        else
            state_.presets[preset].amperes = figure / 100.0;
    } else {
        return "";
    }
    retarget();
    return ok;
}

}  // namespace sim
