#pragma once
// A simulated Keysight E3646A dual-output DC supply: output selection
// ("OUTP1"/"OUTP2"), one output switch, voltage and current levels of the
// selected output within its range (P8V: 0-8 V, 0-3 A, the range after
// power-on and "*RST"; P20V: 0-20 V, 0-1.5 A; a level outside the present
// range is refused with -222), measurements that follow the levels (the
// output model of each output, into a resistive load), and five setup
// storages.
#include <array>

#include "tests/sim/keysight/keysight_simulator.h"

namespace sim {

class E364xaSimulator : public KeysightSimulator {
public:
    enum class Range { p8v, p20v };
    struct Output {
        double voltage = 0.0;
        double current = 1.0;  // the limit
        Range range = Range::p8v;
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
    // What a range allows.
    struct Limits {
        const char* name;  // as "VOLTage:RANGe?" answers
        double volts, amps;
    };
    static Limits limits(Range range);

    E364xaSimulator();

    State state();

private:
    std::string queryReply(int key, const std::string& argument) override;
    bool applyCommand(int key, const std::string& argument) override;
    void reset() override;
    void saveSetup(int storage) override { storage_[storage - 1] = setup_; }
    void recallSetup(int storage) override;
    Output& selected() { return setup_.outputs[setup_.selected - 1]; }
    OutputModel& selectedModel() { return outputs_[setup_.selected - 1]; }
    void selectRange(const std::string& argument);
    void retarget();

    Setup setup_;
    std::array<Setup, storages> storage_{};
};

}  // namespace sim
