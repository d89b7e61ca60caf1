#include "tests/sim/itech_ac/itech_ac_simulator.h"

namespace sim {

ItechAcSimulator::ItechAcSimulator() : ScpiCore("ITECH Ltd.,IT7322,SIM0000001,1.05-1.04", 1) {}

void ItechAcSimulator::retarget() {
    output().retarget(state_.output ? state_.programmedVoltage : 0.0);
}

std::string ItechAcSimulator::queryReply(const std::string& header, const std::string&) {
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
    const double volts = output().measured(header == "MEASURE:SCALAR:VOLTAGE:AC?");
    const double amps = state_.output ? volts / output().loadOhms() : 0.0;
    const double powerFactor = output().powerFactor();
    if (header == "MEASURE:SCALAR:VOLTAGE:AC?") return number(volts);
    if (header == "MEASURE:SCALAR:CURRENT:AC?") return number(amps);
    if (header == "MEASURE:SCALAR:POWER:AC:REAL?") return number(volts * amps * powerFactor);
    if (header == "MEASURE:SCALAR:POWER:AC:APPARENT?") return number(volts * amps);
    if (header == "MEASURE:SCALAR:POWER:AC:PFACTOR?") return number(state_.output ? powerFactor : 0.0);
    if (header == "MEASURE:SCALAR:FREQUENCY?") return number(state_.output ? state_.frequency : 0.0);
    return "";
}

bool ItechAcSimulator::applyCommand(const std::string& header, const std::string& argument) {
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
        if (takeNumber(argument, s.low, s.high, value)) {
            *s.field = value;
            if (s.field == &state_.programmedVoltage) retarget();
        }
        return true;
    }
    if (header == "OUTPUT:STATE") {
        if (takeSwitch(argument, state_.output)) retarget();
        return true;
    }
    if (header == "CONFIG:DIMMER:MODE") {
        const std::string v = upper(argument);
        if (v == "OFF")
            state_.dimmerMode = DimmerMode::off;
        else if (v == "LEAD")
            state_.dimmerMode = DimmerMode::lead;
        else if (v == "TRAIL")
            state_.dimmerMode = DimmerMode::trail;
        else
            queueError(-224, "Illegal parameter value");
        return true;
    }
    return false;
}

void ItechAcSimulator::setOutput(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.output = on;
    retarget();
}

void ItechAcSimulator::setProgrammedVoltage(double volts) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.programmedVoltage = volts;
    retarget();
}

void ItechAcSimulator::answerStateInWords(bool words) {
    std::lock_guard<std::mutex> lock(mutex_);
    stateInWords_ = words;
}

ItechAcSimulator::State ItechAcSimulator::state() {
    std::lock_guard<std::mutex> lock(mutex_);
    State s = state_;
    s.remote = remote_;
    s.measuredVoltage = output().measured(false);
    s.queuedErrors = queuedErrors();
    return s;
}

}  // namespace sim
