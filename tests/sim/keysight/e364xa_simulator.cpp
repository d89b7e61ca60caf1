#include "tests/sim/keysight/e364xa_simulator.h"

#include <algorithm>

namespace sim {

E364xaSimulator::E364xaSimulator() : KeysightSimulator("Keysight Technologies,E3646A,0,2.4-5.0-1.0", 2) {}

void E364xaSimulator::retarget() {
    for (std::size_t i = 0; i < outputs_.size(); ++i) outputs_[i].retarget(setup_.on ? setup_.outputs[i].voltage : 0.0);
}

std::string E364xaSimulator::queryReply(const std::string& header, const std::string&) {
    if (header == "INSTRUMENT:SELECT?") return setup_.selected == 2 ? "OUTP2" : "OUTP1";
    if (header == "OUTPUT:STATE?") return setup_.on ? "1" : "0";
    if (header == "SOURCE:VOLTAGE:LEVEL:IMMEDIATE:AMPLITUDE?") return reading(selected().voltage);
    if (header == "SOURCE:CURRENT:LEVEL:IMMEDIATE:AMPLITUDE?") return reading(selected().current);
    if (header == "MEASURE:VOLTAGE?") return reading(selectedModel().measured(true));
    if (header == "MEASURE:CURRENT?") {
        const double ohms = selectedModel().loadOhms();
        const double volts = selectedModel().measured(false);
        return reading(setup_.on && ohms > 0.0 ? std::min(volts / ohms, selected().current) : 0.0);
    }
    return "";
}

bool E364xaSimulator::applyCommand(const std::string& header, const std::string& argument) {
    if (header == "INSTRUMENT:SELECT") {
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
    if (header == "OUTPUT:STATE") {
        if (takeSwitch(argument, setup_.on)) retarget();
        return true;
    }
    if (header == "SOURCE:VOLTAGE:LEVEL:IMMEDIATE:AMPLITUDE") {
        if (takeNumber(argument, 0.0, maxVoltage, selected().voltage)) retarget();
        return true;
    }
    if (header == "SOURCE:CURRENT:LEVEL:IMMEDIATE:AMPLITUDE") {
        takeNumber(argument, 0.0, maxCurrent, selected().current);
        return true;
    }
    return applyStorage(header, argument);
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
