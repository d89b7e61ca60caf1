#pragma once
// A simulated Keysight 34460A digital multimeter: the beeper switch, six
// measurements (each a value the test sets, written as the meter writes it)
// and five setup storages (the beeper state).
#include <array>
#include <string>

#include "tests/sim/keysight/keysight_simulator.h"

namespace sim {

class M34460aSimulator : public KeysightSimulator {
public:
    enum class Quantity { voltageDC, voltageAC, currentDC, currentAC, frequency, capacitance };
    struct Setup {
        bool beeper = true;
    };

    M34460aSimulator();

    void setReading(Quantity quantity, double value);
    Setup state();

private:
    std::string queryReply(int key, const std::string& argument) override;
    bool applyCommand(int key, const std::string& argument) override;
    // "*RST" changes nothing here: the meter keeps its beeper setting.
    void saveSetup(int storage) override { storage_[storage - 1] = setup_; }
    void recallSetup(int storage) override { setup_ = storage_[storage - 1]; }

    Setup setup_;
    std::array<Setup, storages> storage_{};
    // In Quantity order.
    std::array<double, 6> readings_{5.0, 230.0, 0.1, 0.05, 1000.0, 1e-6};
};

}  // namespace sim
