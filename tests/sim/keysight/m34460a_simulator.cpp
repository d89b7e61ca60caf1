/*
 * Maps the meter's SCPI headers to integer keys and answers them. Keys 0 to 5 are the
 * measurements, and a query of one returns the reading the test stored for that quantity,
 * formatted by reading(). Key 6 is the beeper, reported as "1" or "0" and set by a switch
 * argument. Any other command key goes to applyStorage. The test-facing setters take mutex_, but
 * queryReply and applyCommand touch setup_ and readings_ without locking.
 */
#include "tests/sim/keysight/m34460a_simulator.h"

namespace sim {

namespace {

// The measurements in Quantity order, then the beeper.
constexpr int beeper = 6;
// Keys 0 to 5 equal the Quantity values, so queryReply can index readings_ by key directly.
const std::vector<ScpiCore::Header> tree = {
    {"MEASure:VOLTage[:DC]", 0}, {"MEASure:VOLTage:AC", 1},  {"MEASure:CURRent[:DC]", 2},     {"MEASure:CURRent:AC", 3},
    {"MEASure:FREQuency", 4},    {"MEASure:CAPacitance", 5}, {"SYSTem:BEEPer:STATe", beeper},
};

}  // namespace

M34460aSimulator::M34460aSimulator()
    : KeysightSimulator("Keysight Technologies,34460A,MY00000001,A.02.14-02.40-02.14-00.49-01-01", 0, tree) {}

void M34460aSimulator::setReading(Quantity quantity, double value) {
    std::lock_guard<std::mutex> lock(mutex_);
    readings_[static_cast<std::size_t>(quantity)] = value;
}

M34460aSimulator::Setup M34460aSimulator::state() {
    std::lock_guard<std::mutex> lock(mutex_);
    return setup_;
}

std::string M34460aSimulator::queryReply(int key, const std::string&) {
    if (key == beeper) return setup_.beeper ? "1" : "0";
    // A key that is neither the beeper nor a reading index gets an empty reply.
    if (key >= 0 && key < static_cast<int>(readings_.size())) return reading(readings_[key]);
    return "";
}

bool M34460aSimulator::applyCommand(int key, const std::string& argument) {
    if (key == beeper) {
        takeSwitch(argument, setup_.beeper);
        return true;
    }
    return applyStorage(key, argument);
}

}  // namespace sim
