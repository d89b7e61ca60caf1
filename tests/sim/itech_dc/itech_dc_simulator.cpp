/*
 * A simulated ITECH DC supply on the shared SCPI core: the header table maps each SCPI path to a
 * Key, and the core calls queryReply or applyCommand with that key and the argument. Settings live
 * in state_, one Channel per output, while outputs_ holds one output model per channel, indexed by
 * the selected channel minus one. Every change to the output switch, voltage or current ends in
 * retarget(), which hands the selected channel's model its new target. The public setters and
 * state() take mutex_ themselves; the overrides take no lock here.
 */
#include "tests/sim/itech_dc/itech_dc_simulator.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// The unidentified series gets empty identification text; the tests expect "*IDN?" then to go
// unanswered and queue -113.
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

enum Key { outputState, voltage, current, channel, measureVoltage, measureCurrent };

// Bracketed nodes are optional and the capitals give the short form, so "MEAS:VOLT?" reaches
// measureVoltage.
const std::vector<ScpiCore::Header> tree = {
    {"OUTPut[:STATe]", outputState},
    {"[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]", voltage},
    {"[SOURce:]CURRent[:LEVel][:IMMediate][:AMPLitude]", current},
    {"INSTrument:NSELect", channel},
    {"MEASure[:SCALar]:VOLTage[:DC]", measureVoltage},
    {"MEASure[:SCALar]:CURRent[:DC]", measureCurrent},
};

}  // namespace

// The core gets channels (3), and output() indexes outputs_ by the selected channel up to that
// count.
ItechDcSimulator::ItechDcSimulator(Series series) : ScpiCore(identification(series), channels, tree) {
    state_.series = series;
}

// Only the identification text and the series change; the channels keep their settings.
void ItechDcSimulator::setSeries(Series series) {
    setIdentification(identification(series));
    std::lock_guard<std::mutex> lock(mutex_);
    state_.series = series;
}

// For example, 12.5 V and 0.5 A into 10 ohms give min(12.5, 5) = 5 V, and 0 when the output is
// off. Only the selected channel's model is retargeted.
void ItechDcSimulator::retarget() {
    // Constant voltage up to the current limit, constant current beyond it.
    const Channel& c = selected();
    const double limited = std::min(c.programmedVoltage, c.programmedCurrent * output().loadOhms());
    output().retarget(c.output ? limited : 0.0);
}

std::string ItechDcSimulator::queryReply(int key, const std::string&) {
    Channel& c = selected();
    switch (key) {
        case outputState:
            return c.output ? "1" : "0";
        case voltage:
            return number(c.programmedVoltage);
        case current:
            return number(c.programmedCurrent);
        case channel:
            // The IT6700 has no channel selection, and its empty reply is treated as an undefined
            // header, as the tests expect.
            return state_.series != Series::it6700 ? std::to_string(state_.selected) : "";
        case measureVoltage:
            return number(output().measured(true));
        case measureCurrent:
            // Current is the measured voltage over the load, e.g. 5 V / 10 ohms = 0.5 A, and 0
            // when the output is off.
            return number(c.output ? output().measured(true) / output().loadOhms() : 0.0);
        default:
            return "";
    }
}

// Returning true means the header belongs to this instrument, even when its value is refused and
// the parser queues that error. False makes it an undefined header.
bool ItechDcSimulator::applyCommand(int key, const std::string& argument) {
    Channel& c = selected();
    double value = 0.0;
    switch (key) {
        case outputState:
            if (takeSwitch(argument, c.output)) retarget();
            return true;
        case voltage:
        case current: {
            double& level = key == voltage ? c.programmedVoltage : c.programmedCurrent;
            // The voltage is limited to 0..60 V in V and the current to 0..10 A in A, so a value
            // with the wrong unit, like "5 A" for a voltage, is refused.
            if (takeNumber(argument, 0.0, key == voltage ? 60.0 : 10.0, value, key == voltage ? "V" : "A")) {
                level = value;
                retarget();
            }
            return true;
        }
        case channel:
            if (state_.series == Series::it6700) return false;
            // 2.5 lies inside 1..3 but is not a whole number, so it is refused with -224 and the
            // selection stays as it was.
            if (takeNumber(argument, 1.0, channels, value)) {
                if (value != std::floor(value))
                    queueError(-224, "Illegal parameter value");
                else
                    state_.selected = static_cast<int>(value);
            }
            return true;
        default:
            return false;
    }
}

// Everything returns to power-on values except the series, and all three models go to 0, not just
// the selected one.
void ItechDcSimulator::reset() {
    const Series series = state_.series;
    state_ = State{};
    state_.series = series;
    for (auto& output : outputs_) output.retarget(0.0);
}

// Only the selected channel is forced.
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

// The remote flag and the error count come from the core; the measured voltage is that of the
// selected channel.
ItechDcSimulator::State ItechDcSimulator::state() {
    std::lock_guard<std::mutex> lock(mutex_);
    State s = state_;
    s.remote = remote_;
    s.measuredVoltage = output().measured(false);
    s.queuedErrors = queuedErrors();
    return s;
}

}  // namespace sim
