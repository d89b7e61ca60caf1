#pragma once
// A simulated ITECH IT7300 series AC supply: its SCPI headers as a table on
// the shared SCPI core (tests/sim/common/scpi_core.h), with one output whose
// measured voltage follows the programmed one as the output model says. It
// serves a PtyPeer (tests, the benchmark) or runs as the program
// oxa_sim_itech_ac.
#include <string>

#include "tests/sim/common/scpi_core.h"

namespace sim {

class ItechAcSimulator : public ScpiCore {
public:
    enum class DimmerMode { off, lead, trail };

    struct State {
        bool output = false;
        double programmedVoltage = 0.0;
        double frequency = 50.0;
        double phaseStart = 0.0;
        DimmerMode dimmerMode = DimmerMode::off;
        double dimmerPhase = 0.0;
        bool remote = false;
        double measuredVoltage = 0.0;  // at the moment of the snapshot
        size_t queuedErrors = 0;
    };

    ItechAcSimulator();

    // Initial or forced state. Measured values are 0 while the output is off.
    void setOutput(bool on);
    void setProgrammedVoltage(double volts);

    // "OUTPUT:STATE?" answers "1"/"0" (default) or "ON"/"OFF".
    void answerStateInWords(bool words);

    State state();

private:
    std::string queryReply(int key, const std::string& argument) override;
    bool applyCommand(int key, const std::string& argument) override;
    void reset() override;
    // The output regulates to the programmed voltage while it is on.
    void retarget();
    OutputModel& output() { return outputs_.front(); }

    State state_;
    bool stateInWords_ = false;
};

}  // namespace sim
