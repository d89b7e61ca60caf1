#include "tests/sim/itech_dc/itech_dc_simulator.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

const char* identification(ItechDcSimulator::Series series) {
    switch (series) {
        case ItechDcSimulator::Series::it6300:
            return "ITECH Ltd.,IT6322,SIM6300001,1.14-1.07";
        case ItechDcSimulator::Series::it6700:
            return "ITECH Ltd.,IT6722,SIM6700001,1.11-1.05";
        default:
            return "";
    }
}

}  // namespace

ItechDcSimulator::ItechDcSimulator(Series series) : ScpiCore(identification(series), channels) {
    state_.series = series;
}

void ItechDcSimulator::setSeries(Series series) {
    setIdentification(identification(series));
    std::lock_guard<std::mutex> lock(mutex_);
    state_.series = series;
}

void ItechDcSimulator::retarget() {
    // Constant voltage up to the current limit, constant current beyond it.
    const Channel& c = selected();
    const double limited = std::min(c.programmedVoltage, c.programmedCurrent * output().loadOhms());
    output().retarget(c.output ? limited : 0.0);
}

std::string ItechDcSimulator::queryReply(const std::string& header, const std::string&) {
    Channel& c = selected();
    if (header == "OUTPUT:STATE?") return c.output ? "1" : "0";
    if (header == "SOURCE:VOLTAGE?") return number(c.programmedVoltage);
    if (header == "SOURCE:CURRENT?") return number(c.programmedCurrent);
    if (header == "INSTRUMENT:NSELECT?" && state_.series != Series::it6700) return std::to_string(state_.selected);
    if (header == "MEASURE:SCALAR:VOLTAGE:DC?") return number(output().measured(true));
    if (header == "MEASURE:SCALAR:CURRENT:DC?")
        return number(c.output ? output().measured(true) / output().loadOhms() : 0.0);
    return "";
}

bool ItechDcSimulator::applyCommand(const std::string& header, const std::string& argument) {
    Channel& c = selected();
    double value = 0.0;
    if (header == "OUTPUT:STATE") {
        if (takeSwitch(argument, c.output)) retarget();
        return true;
    }
    if (header == "SOURCE:VOLTAGE") {
        if (takeNumber(argument, 0.0, 60.0, value)) {
            c.programmedVoltage = value;
            retarget();
        }
        return true;
    }
    if (header == "SOURCE:CURRENT") {
        if (takeNumber(argument, 0.0, 10.0, value)) {
            c.programmedCurrent = value;
            retarget();
        }
        return true;
    }
    if (header == "INSTRUMENT:NSELECT" && state_.series != Series::it6700) {
        if (takeNumber(argument, 1.0, channels, value)) {
            if (value != std::floor(value))
                queueError(-224, "Illegal parameter value");
            else
                state_.selected = static_cast<int>(value);
        }
        return true;
    }
    return false;
}

void ItechDcSimulator::setOutput(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    selected().output = on;
    retarget();
}

void ItechDcSimulator::setProgrammedVoltage(double volts) {
    std::lock_guard<std::mutex> lock(mutex_);
    selected().programmedVoltage = volts;
    retarget();
}

ItechDcSimulator::State ItechDcSimulator::state() {
    std::lock_guard<std::mutex> lock(mutex_);
    State s = state_;
    s.remote = remote_;
    s.measuredVoltage = output().measured(false);
    s.queuedErrors = queuedErrors();
    return s;
}

}  // namespace sim
