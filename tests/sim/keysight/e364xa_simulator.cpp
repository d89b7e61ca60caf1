/*
 * Implements the simulated dual supply. A header table maps each accepted form to a key;
 * queryReply and applyCommand switch on that key for the selected output, and the storage keys
 * fall through to applyStorage. Setup holds all settable state and is copied whole by reset, save
 * and recall. Each change that can move an output voltage ends in retarget(), and measurements
 * read the output models rather than the set levels.
 */
#include "tests/sim/keysight/e364xa_simulator.h"

#include <algorithm>

namespace sim {

namespace {

enum Key { select, outputState, voltage, voltageRange, current, measureVoltage, measureCurrent };

// Bracketed nodes may be left out and an uppercase prefix is the short form, so VOLT, VOLT:AMPL
// and SOUR:VOLT:LEV:IMM all reach the voltage key.
const std::vector<ScpiCore::Header> tree = {
    {"INSTrument[:SELect]", select},
    {"OUTPut[:STATe]", outputState},
    {"[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]", voltage},
    {"[SOURce:]VOLTage:RANGe", voltageRange},
    {"[SOURce:]CURRent[:LEVel][:IMMediate][:AMPLitude]", current},
    {"MEASure[:VOLTage][:DC]", measureVoltage},
    {"MEASure:CURRent[:DC]", measureCurrent},
};

}  // namespace

E364xaSimulator::E364xaSimulator() : KeysightSimulator("Keysight Technologies,E3646A,0,2.4-5.0-1.0", 2, tree) {}

E364xaSimulator::Limits E364xaSimulator::limits(Range range) {
    return range == Range::p20v ? Limits{"P20V", 20.0, 1.5} : Limits{"P8V", 8.0, 3.0};
}

void E364xaSimulator::retarget() {
    // Both outputs follow the one switch: while it is off, every model targets 0 V whatever level
    // is set.
    for (std::size_t i = 0; i < outputs_.size(); ++i) outputs_[i].retarget(setup_.on ? setup_.outputs[i].voltage : 0.0);
}

std::string E364xaSimulator::queryReply(int key, const std::string&) {
    switch (key) {
        case select:
            return setup_.selected == 2 ? "OUTP2" : "OUTP1";
        case outputState:
            return setup_.on ? "1" : "0";
        case voltage:
            return reading(selected().voltage);
        case voltageRange:
            return limits(selected().range).name;
        case current:
            return reading(selected().current);
        case measureVoltage:
            return reading(selectedModel().measured(true));
        case measureCurrent: {
            const double ohms = selectedModel().loadOhms();
            const double volts = selectedModel().measured(false);
            // Current is the measured voltage over the load, capped by the current limit, and 0
            // while off or with no positive load; after VOLT 3 and OUTP ON the tests read
            // +3.00000000E-02.
            return reading(setup_.on && ohms > 0.0 ? std::min(volts / ohms, selected().current) : 0.0);
        }
        default:
            return "";
    }
}

bool E364xaSimulator::applyCommand(int key, const std::string& argument) {
    // These are the limits of the selected output's present range, so under P8V a VOLT 12.5 fails
    // against 8 V.
    const Limits range = limits(selected().range);
    switch (key) {
        case select: {
            const std::string v = upper(argument);
            if (v == "OUTPUT1" || v == "OUTP1")
                setup_.selected = 1;
            else if (v == "OUTPUT2" || v == "OUTP2")
                setup_.selected = 2;
            else
                queueError(argument.empty() ? -109 : -224,
                           argument.empty() ? "Missing parameter" : "Illegal parameter value");
            return true;
        }
        case outputState:
            if (takeSwitch(argument, setup_.on)) retarget();
            return true;
        case voltage:
            if (takeNumber(argument, 0.0, range.volts, selected().voltage, "V")) retarget();
            return true;
        case voltageRange:
            selectRange(argument);
            return true;
        case current:
            takeNumber(argument, 0.0, range.amps, selected().current, "A");
            return true;
        default:
            return applyStorage(key, argument);
    }
}

void E364xaSimulator::selectRange(const std::string& argument) {
    const std::string v = upper(argument);
    Range range;
    if (v == "P8V" || v == "LOW") {
        range = Range::p8v;
    } else if (v == "P20V" || v == "HIGH") {
        range = Range::p20v;
    } else {
        queueError(argument.empty() ? -109 : -224, argument.empty() ? "Missing parameter" : "Illegal parameter value");
        return;
    }
    // Levels beyond the new range come down to its top.
    Output& output = selected();
    output.range = range;
    // The new range is set first and the levels are clamped after it: going from P20V at 12.5 V
    // and 1.5 A to P8V gives 8 V and 1.5 A, and going from 8 V and 3 A to P20V gives 8 V and 1.5
    // A.
    output.voltage = std::min(output.voltage, limits(range).volts);
    output.current = std::min(output.current, limits(range).amps);
    retarget();
}

void E364xaSimulator::reset() {
    setup_ = Setup{};
    retarget();
}

void E364xaSimulator::recallSetup(int storage) {
    setup_ = storage_[storage - 1];
    retarget();
}

E364xaSimulator::State E364xaSimulator::state() {
    std::lock_guard<std::mutex> lock(mutex_);
    return State{setup_, remote_, queuedErrors()};
}

}  // namespace sim
