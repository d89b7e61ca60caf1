#include "tests/sim/keysight/m34460a_simulator.h"

namespace sim {

namespace {

// The measurement queries in Quantity order, as the core upper-cases them.
constexpr const char* measureHeaders[] = {
    "MEASURE:VOLTAGE:DC?", "MEASURE:VOLTAGE:AC?", "MEASURE:CURRENT:DC?",
    "MEASURE:CURRENT:AC?", "MEASURE:FREQUENCY?",  "MEASURE:CAPACITANCE?",
};

}  // namespace

M34460aSimulator::M34460aSimulator()
    : KeysightSimulator("Keysight Technologies,34460A,MY00000001,A.02.14-02.40-02.14-00.49-01-01", 0) {}

void M34460aSimulator::setReading(Quantity quantity, double value) {
    std::lock_guard<std::mutex> lock(mutex_);
    readings_[static_cast<std::size_t>(quantity)] = value;
}

M34460aSimulator::Setup M34460aSimulator::state() {
    std::lock_guard<std::mutex> lock(mutex_);
    return setup_;
}

std::string M34460aSimulator::queryReply(const std::string& header, const std::string&) {
    if (header == "SYSTEM:BEEPER:STATE?") return setup_.beeper ? "1" : "0";
    for (std::size_t i = 0; i < readings_.size(); ++i)
        if (header == measureHeaders[i]) return reading(readings_[i]);
    return "";
}

bool M34460aSimulator::applyCommand(const std::string& header, const std::string& argument) {
    if (header == "SYSTEM:BEEPER:STATE") {
        takeSwitch(argument, setup_.beeper);
        return true;
    }
    return applyStorage(header, argument);
}

}  // namespace sim
