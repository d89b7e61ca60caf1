/*
 * Simulates an AC source reached by SCPI text. A header tree maps each command pattern to a key;
 * the shared ScpiCore base hands the key to queryReply for queries and to applyCommand for
 * settings. Settings live in `state_`. Whenever the output switch or the programmed voltage
 * changes, retarget passes the voltage the output should reach to the `output()` model.
 * Measurements are computed from that model's reading, its load and its power factor. The direct
 * setters and `state()` take `mutex_` themselves.
 */
#include "tests/sim/itech_ac/itech_ac_simulator.h"

namespace sim {

namespace {

enum Key {
    outputState,
    voltage,
    phaseStart,
    frequency,
    dimmerPhase,
    dimmerMode,
    measureVoltage,
    measureCurrent,
    measureRealPower,
    measureApparentPower,
    measurePowerFactor,
    measureFrequency,
};

// Patterns in SCPI notation: bracketed nodes are optional, and the upper-case letters form the
// short form.
const std::vector<ScpiCore::Header> tree = {
    {"OUTPut[:STATe]", outputState},
    {"[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]", voltage},
    {"[SOURce:]PHASe:STARt", phaseStart},
    {"[SOURce:]FREQuency[:IMMediate]", frequency},
    {"[SOURce:]DIMMer:PHASe", dimmerPhase},
    {"CONFIG:DIMMer:MODE", dimmerMode},
    {"MEASure[:SCALar]:VOLTage:AC", measureVoltage},
    {"MEASure[:SCALar]:CURRent:AC", measureCurrent},
    {"MEASure[:SCALar]:POWer:AC:REAL", measureRealPower},
    {"MEASure[:SCALar]:POWer:AC:APParent", measureApparentPower},
    {"MEASure[:SCALar]:POWer:AC:PFACtor", measurePowerFactor},
    {"MEASure[:SCALar]:FREQuency", measureFrequency},
};

}  // namespace

ItechAcSimulator::ItechAcSimulator() : ScpiCore("ITECH Ltd.,IT7322,SIM0000001,1.05-1.04", 1, tree) {}

// Switched off, the target is 0 V, but the programmed voltage is kept, so switching on again
// restores it.
void ItechAcSimulator::retarget() {
    output().retarget(state_.output ? state_.programmedVoltage : 0.0);
}

// Settings are answered from `state_`; every other key falls through to the measurements computed
// below. The query argument is not used.
std::string ItechAcSimulator::queryReply(int key, const std::string&) {
    switch (key) {
        case outputState:
            // `stateInWords_` chooses between ON/OFF and 1/0.
            if (stateInWords_) return state_.output ? "ON" : "OFF";
            return state_.output ? "1" : "0";
        case voltage:
            return number(state_.programmedVoltage);
        case phaseStart:
            return number(state_.phaseStart);
        case dimmerPhase:
            return number(state_.dimmerPhase);
        case dimmerMode:
            switch (state_.dimmerMode) {
                case DimmerMode::lead:
                    return "LEAD";
                case DimmerMode::trail:
                    return "TRAIL";
                default:
                    return "OFF";
            }
        default:
            break;
    }
    const double volts = output().measured(key == measureVoltage);
    // Current is voltage over the load resistance, and 0 while the output is off. For example, 230
    // V across 100 Ω gives 2.3 A, an apparent power of 529 VA, and a real power of 529 times the
    // power factor.
    const double amps = state_.output ? volts / output().loadOhms() : 0.0;
    const double powerFactor = output().powerFactor();
    switch (key) {
        case measureVoltage:
            return number(volts);
        case measureCurrent:
            return number(amps);
        case measureRealPower:
            return number(volts * amps * powerFactor);
        case measureApparentPower:
            return number(volts * amps);
        case measurePowerFactor:
            // With the output off, the power factor and frequency read 0 even though a frequency
            // is still set.
            return number(state_.output ? powerFactor : 0.0);
        case measureFrequency:
            return number(state_.output ? state_.frequency : 0.0);
        default:
            return "";
    }
}

// Returns true for every key it owns, including when the value is refused; false only for keys it
// has no setting for, such as the measurement keys.
bool ItechAcSimulator::applyCommand(int key, const std::string& argument) {
    struct Setting {
        int key;
        double* field;
        double low, high;
        const char* unit;
    };
    // Each numeric setting, with its accepted range and the unit its argument may carry.
    const Setting settings[] = {
        {voltage, &state_.programmedVoltage, 0.0, 300.0, "V"},
        {phaseStart, &state_.phaseStart, 0.0, 360.0, ""},
        {frequency, &state_.frequency, 45.0, 500.0, ""},
        {dimmerPhase, &state_.dimmerPhase, 0.0, 180.0, ""},
    };
    for (const auto& s : settings) {
        if (key != s.key) continue;
        double value = 0.0;
        if (takeNumber(argument, s.low, s.high, value, s.unit)) {
            *s.field = value;
            // Only the voltage moves the output model; phase, frequency and dimmer phase are just
            // stored.
            if (s.field == &state_.programmedVoltage) retarget();
        }
        return true;
    }
    if (key == outputState) {
        // Retargets only when the switch argument was accepted.
        if (takeSwitch(argument, state_.output)) retarget();
        return true;
    }
    if (key == dimmerMode) {
        // Upper-cased, so any letter case matches, but only the three full words are accepted.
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

// Restores every default, then retargets, so the output model follows the default switch and
// voltage.
void ItechAcSimulator::reset() {
    state_ = State{};
    retarget();
}

// A direct setter outside SCPI, so it takes the lock itself.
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

// Returns a copy taken under the lock. The remote flag, the current measured voltage and the
// queued errors are filled in at the moment of the call.
ItechAcSimulator::State ItechAcSimulator::state() {
    std::lock_guard<std::mutex> lock(mutex_);
    State s = state_;
    s.remote = remote_;
    s.measuredVoltage = output().measured(false);
    s.queuedErrors = queuedErrors();
    return s;
}

}  // namespace sim
