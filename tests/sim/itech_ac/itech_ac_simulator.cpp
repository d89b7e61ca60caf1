#include "tests/sim/itech_ac/itech_ac_simulator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

std::string trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

constexpr size_t queueCapacity = 16;

}  // namespace

ItechAcSimulator::ItechAcSimulator() = default;

void ItechAcSimulator::attach(testsupport::PtyPeer& peer) {
    peer.serve([this](const std::string& request) { return handle(request); });
}

testsupport::Reply ItechAcSimulator::handle(const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (silent_) return testsupport::silence();  // a dead line takes nothing in either
    std::string line = trim(request);
    size_t blank = line.find_first_of(" \t");
    std::string header = upper(line.substr(0, blank));
    std::string argument = blank == std::string::npos ? std::string() : trim(line.substr(blank + 1));
    bool query = !header.empty() && header.back() == '?';
    std::string reply = header.empty() ? std::string() : process(header, argument, query);
    if (!query || reply.empty()) return testsupport::silence();  // unknown queries: only the error
    return testsupport::after(delay_, reply + "\n");
}

bool ItechAcSimulator::parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(value);
}

std::string ItechAcSimulator::number(double value) const {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

void ItechAcSimulator::queueError(int code, const std::string& message) {
    std::string entry = std::to_string(code) + ",\"" + message + "\"";
    if (errors_.size() >= queueCapacity) {
        errors_.back() = "-350,\"Queue overflow\"";
        return;
    }
    errors_.push_back(entry);
}

double ItechAcSimulator::measuredVoltage(bool reading) {
    const double target = state_.output ? state_.programmedVoltage : 0.0;
    switch (tracking_) {
        case Tracking::instant:
            return target;
        case Tracking::stick:
            return stickValue_;
        case Tracking::oscillate:
            if (reading) oscillateHigh_ = !oscillateHigh_;
            return target + (oscillateHigh_ ? oscillation_ : -oscillation_);
        case Tracking::ramp: {
            double elapsed = std::chrono::duration<double>(Clock::now() - rampStart_).count();
            double step = rampRate_ * elapsed;
            if (std::fabs(target - rampFrom_) <= step) return target;
            return rampFrom_ + (target > rampFrom_ ? step : -step);
        }
    }
    return target;
}

std::string ItechAcSimulator::process(const std::string& header, const std::string& argument, bool query) {
    auto outputChanges = [&](auto change) {
        // A ramp starts again from wherever the output is now.
        double now = measuredVoltage(false);
        change();
        rampFrom_ = now;
        rampStart_ = Clock::now();
    };
    if (query) {
        if (header == "SYSTEM:ERROR?") {
            if (flood_ != 0) {
                if (flood_ > 0) --flood_;
                return "-100,\"Command error\"";
            }
            if (errors_.empty()) return "0,\"No error\"";
            std::string entry = errors_.front();
            errors_.pop_front();
            return entry;
        }
        if (header == "*IDN?") return "ITECH Ltd.,IT7322,SIM0000001,1.05-1.04";
        if (header == "OUTPUT:STATE?") {
            if (stateInWords_) return state_.output ? "ON" : "OFF";
            return state_.output ? "1" : "0";
        }
        if (header == "SOURCE:VOLTAGE?") return number(state_.programmedVoltage);
        if (header == "SOURCE:PHASE:START?") return number(state_.phaseStart);
        if (header == "SOURCE:DIMMER:PHASE?") return number(state_.dimmerPhase);
        if (header == "CONFIG:DIMMER:MODE?") {
            switch (state_.dimmerMode) {
                case DimmerMode::lead:
                    return "LEAD";
                case DimmerMode::trail:
                    return "TRAIL";
                default:
                    return "OFF";
            }
        }
        double volts = measuredVoltage(header == "MEASURE:SCALAR:VOLTAGE:AC?");
        double amps = state_.output ? volts / loadOhms_ : 0.0;
        if (header == "MEASURE:SCALAR:VOLTAGE:AC?") return number(volts);
        if (header == "MEASURE:SCALAR:CURRENT:AC?") return number(amps);
        if (header == "MEASURE:SCALAR:POWER:AC:REAL?") return number(volts * amps * powerFactor_);
        if (header == "MEASURE:SCALAR:POWER:AC:APPARENT?") return number(volts * amps);
        if (header == "MEASURE:SCALAR:POWER:AC:PFACTOR?") return number(state_.output ? powerFactor_ : 0.0);
        if (header == "MEASURE:SCALAR:FREQUENCY?") return number(state_.output ? state_.frequency : 0.0);
        queueError(-113, "Undefined header");
        return "";
    }

    if (header == "SYSTEM:CLEAR") {
        errors_.clear();
        return "";
    }
    if (rejectCommands_ > 0) {
        --rejectCommands_;
        queueError(-221, "Settings conflict");
        return "";
    }
    if (header == "SYSTEM:REMOTE") {
        if (refuseRemote_ > 0) {
            --refuseRemote_;
            queueError(-221, "Settings conflict");
        } else {
            state_.remote = true;
        }
        return "";
    }
    if (header == "SYSTEM:LOCAL") {
        state_.remote = false;
        return "";
    }
    struct Setting {
        const char* header;
        double* field;
        double low, high;
    };
    const Setting settings[] = {
        {"SOURCE:VOLTAGE", &state_.programmedVoltage, 0.0, 300.0},
        {"SOURCE:PHASE:START", &state_.phaseStart, 0.0, 360.0},
        {"SOURCE:FREQUENCY:IMMEDIATE", &state_.frequency, 45.0, 500.0},
        {"SOURCE:DIMMER:PHASE", &state_.dimmerPhase, 0.0, 180.0},
    };
    for (const auto& s : settings) {
        if (header != s.header) continue;
        double value = 0.0;
        if (argument.empty()) {
            queueError(-109, "Missing parameter");
        } else if (!parseNumber(argument, value)) {
            queueError(-224, "Illegal parameter value");
        } else if (value < s.low || value > s.high) {
            queueError(-222, "Data out of range");
        } else if (s.field == &state_.programmedVoltage) {
            outputChanges([&] { state_.programmedVoltage = value; });
        } else {
            *s.field = value;
        }
        return "";
    }
    if (header == "OUTPUT:STATE") {
        std::string v = upper(argument);
        if (v == "1" || v == "ON")
            outputChanges([&] { state_.output = true; });
        else if (v == "0" || v == "OFF")
            outputChanges([&] { state_.output = false; });
        else
            queueError(argument.empty() ? -109 : -224,
                       argument.empty() ? "Missing parameter" : "Illegal parameter value");
        return "";
    }
    if (header == "CONFIG:DIMMER:MODE") {
        std::string v = upper(argument);
        if (v == "OFF")
            state_.dimmerMode = DimmerMode::off;
        else if (v == "LEAD")
            state_.dimmerMode = DimmerMode::lead;
        else if (v == "TRAIL")
            state_.dimmerMode = DimmerMode::trail;
        else
            queueError(-224, "Illegal parameter value");
        return "";
    }
    queueError(-113, "Undefined header");
    return "";
}

void ItechAcSimulator::trackInstantly() {
    std::lock_guard<std::mutex> lock(mutex_);
    tracking_ = Tracking::instant;
}

void ItechAcSimulator::ramp(double voltsPerSecond) {
    std::lock_guard<std::mutex> lock(mutex_);
    rampFrom_ = measuredVoltage(false);
    rampStart_ = Clock::now();
    rampRate_ = voltsPerSecond;
    tracking_ = Tracking::ramp;
}

void ItechAcSimulator::stickAt(double volts) {
    std::lock_guard<std::mutex> lock(mutex_);
    stickValue_ = volts;
    tracking_ = Tracking::stick;
}

void ItechAcSimulator::oscillate(double amplitude) {
    std::lock_guard<std::mutex> lock(mutex_);
    oscillation_ = amplitude;
    tracking_ = Tracking::oscillate;
}

void ItechAcSimulator::setOutput(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    rampFrom_ = measuredVoltage(false);
    rampStart_ = Clock::now();
    state_.output = on;
}

void ItechAcSimulator::setProgrammedVoltage(double volts) {
    std::lock_guard<std::mutex> lock(mutex_);
    rampFrom_ = measuredVoltage(false);
    rampStart_ = Clock::now();
    state_.programmedVoltage = volts;
}

void ItechAcSimulator::setLoad(double ohms, double powerFactor) {
    std::lock_guard<std::mutex> lock(mutex_);
    loadOhms_ = ohms > 0.0 ? ohms : 1e9;
    powerFactor_ = powerFactor;
}

void ItechAcSimulator::answerStateInWords(bool words) {
    std::lock_guard<std::mutex> lock(mutex_);
    stateInWords_ = words;
}

void ItechAcSimulator::pushError(int code, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    queueError(code, message);
}

void ItechAcSimulator::floodErrors(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    flood_ = count;
}

void ItechAcSimulator::refuseRemote(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseRemote_ = count;
}

void ItechAcSimulator::rejectCommands(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    rejectCommands_ = count;
}

void ItechAcSimulator::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

void ItechAcSimulator::setReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
}

ItechAcSimulator::State ItechAcSimulator::state() {
    std::lock_guard<std::mutex> lock(mutex_);
    State s = state_;
    s.measuredVoltage = measuredVoltage(false);
    s.queuedErrors = errors_.size();
    return s;
}

}  // namespace sim
