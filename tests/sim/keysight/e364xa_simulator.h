#pragma once
// A simulated Keysight E364xA dual-output DC supply: output selection
// ("OUTP1"/"OUTP2"), one output switch, voltage and current levels of the
// selected output, measurements that follow them (the output model of each
// output, into a resistive load), and five setup storages.
#include <array>

#include "tests/sim/keysight/keysight_simulator.h"

namespace sim {

class E364xaSimulator : public KeysightSimulator {
public:
    struct Output {
        double voltage = 0.0;
        double current = 1.0;  // the limit
    };
    struct Setup {
        int selected = 1;
        bool on = false;
        std::array<Output, 2> outputs{};
    };
    struct State {
        Setup setup;
        bool remote = false;
        std::size_t queuedErrors = 0;
    };

    E364xaSimulator();

    State state();

    static constexpr double maxVoltage = 25.0;
    static constexpr double maxCurrent = 5.0;

private:
    std::string queryReply(const std::string& header, const std::string& argument) override;
    bool applyCommand(const std::string& header, const std::string& argument) override;
    void saveSetup(int storage) override { storage_[storage - 1] = setup_; }
    void recallSetup(int storage) override;
    Output& selected() { return setup_.outputs[setup_.selected - 1]; }
    OutputModel& selectedModel() { return outputs_[setup_.selected - 1]; }
    void retarget();

    Setup setup_;
    std::array<Setup, storages> storage_{};
};

}  // namespace sim
