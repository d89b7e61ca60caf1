/*
 * Models a TDK-Lambda supply on top of LineSimulator. Each request reaches respond, which handles
 * addressing, passes addressed commands to reply and appends the configured line end. reply
 * changes state_ and calls retarget after each change that can move the output, which points the
 * output model at the new voltage; the queries read state_ or that model. The public setters lock
 * mutex_, while respond and reply take no lock themselves.
 */
#include "tests/sim/tdklambda/tdklambda_simulator.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// The instrument's answers other than data.
const std::string ok = "OK";
const std::string unknownCommand = "C01";
const std::string illegalParameter = "C03";
const std::string refused = "E01";

}  // namespace

TdkLambdaSimulator::TdkLambdaSimulator(int address) : LineSimulator('\r', 1), address_(address) {}

void TdkLambdaSimulator::retarget() {
    // The output holds the programmed voltage unless the current limit times the load is lower: PV
    // 12.5 and PC 0.5 into 10 ohms give min(12.5, 0.5 * 10) = 5 V. With the output off the target
    // is 0 V.
    const double limited = std::min(state_.programmedVoltage, state_.programmedCurrent * output().loadOhms());
    output().retarget(state_.output ? limited : 0.0);
}

std::string TdkLambdaSimulator::respond(const std::string& request) {
    // A line feed of a CR LF request ends up at the start of the next one.
    std::string line = trim(request);
    // Drops a line feed left over from a CR LF request, so "\nPV?" is read as "PV?".
    line.erase(0, line.find_first_not_of('\n'));
    const size_t blank = line.find(' ');
    const std::string header = upper(line.substr(0, blank));
    const std::string argument = blank == std::string::npos ? std::string() : trim(line.substr(blank + 1));
    if (header == "ADR") {
        // Every supply on the bus hears it; only the one addressed answers.
        double value = 0.0;
        // An ADR for any address sets or clears addressed, so "ADR 7" after "ADR 6" silences the
        // supply; an argument that is not a number clears it as well.
        state_.addressed = parseNumber(argument, value) && value == address_;
        return state_.addressed ? ok + lineEnd_ : "";
    }
    // An unaddressed supply answers nothing, and a blank line gets no reply either; this also
    // keeps reply from calling back() on an empty header.
    if (!state_.addressed || header.empty()) return "";
    return reply(header, argument) + lineEnd_;
}

std::string TdkLambdaSimulator::reply(const std::string& header, const std::string& argument) {
    const bool query = header.back() == '?';
    if (query) {
        if (header == "OUT?") return state_.output ? "ON" : "OFF";
        if (header == "FLD?") return state_.foldback ? "ON" : "OFF";
        if (header == "PV?") return number(state_.programmedVoltage);
        if (header == "PC?") return number(state_.programmedCurrent);
        if (header == "MV?") return number(output().measured(true));
        // Current is the measured voltage over the load, so 12.5 V into 10 ohms reads 1.25 A; with
        // the output off it reads 0 whatever the model still shows.
        if (header == "MC?") return number(state_.output ? output().measured(true) / output().loadOhms() : 0.0);
        return unknownCommand;
    }
    if (header == "RST") {
        // RST restores the defaults but keeps the supply addressed, since State{true} sets only
        // addressed.
        state_ = State{true};
        retarget();
        return ok;
    }
    if (header != "OUT" && header != "FLD" && header != "PV" && header != "PC") return unknownCommand;
    // Refusals are used up only by the four recognised set commands; queries, RST and unknown
    // headers leave the count alone.
    if (refuse_ > 0) {
        --refuse_;
        return refused;
    }
    if (header == "OUT" || header == "FLD") {
        const std::string v = upper(argument);
        bool on = false;
        // Both the words and the digits are accepted in any case, because the argument was
        // upper-cased.
        if (v == "1" || v == "ON")
            on = true;
        else if (v != "0" && v != "OFF")
            return illegalParameter;
        (header == "OUT" ? state_.output : state_.foldback) = on;
        retarget();
        return ok;
    }
    double value = 0.0;
    if (!parseNumber(argument, value)) return illegalParameter;
    // The limits are 60 V and 10 A. A number outside them is refused with E01, while text that is
    // not a number gets C03.
    const double high = header == "PV" ? 60.0 : 10.0;
    if (value < 0.0 || value > high) return refused;
    (header == "PV" ? state_.programmedVoltage : state_.programmedCurrent) = value;
    retarget();
    return ok;
}

void TdkLambdaSimulator::endRepliesWithLineFeed(bool crlf) {
    std::lock_guard<std::mutex> lock(mutex_);
    lineEnd_ = crlf ? "\r\n" : "\r";
}

void TdkLambdaSimulator::refuseCommands(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_ = count;
}

void TdkLambdaSimulator::setOutput(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.output = on;
    retarget();
}

// measuredVoltage is filled in only in the copy, from the output model at this moment; reply and
// RST never store it in state_.
TdkLambdaSimulator::State TdkLambdaSimulator::state() {
    std::lock_guard<std::mutex> lock(mutex_);
    State s = state_;
    s.measuredVoltage = output().measured(false);
    return s;
}

}  // namespace sim
