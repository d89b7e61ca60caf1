#pragma once
// A simulated ITECH DC supply on the shared SCPI core: the IT6300 series
// with three channels chosen by "INSTRUMENT:NSELECT" (1..3), the IT6700
// series without channel selection, or an instrument that does not answer
// "*IDN?". Each channel has its output switch, programmed voltage and
// current, and measured voltage and current: the output regulates to the
// programmed voltage, or to what the current limit allows into the load
// (the output model says how the measurement follows).
#include <string>

#include "tests/sim/common/scpi_core.h"

namespace sim {

class ItechDcSimulator : public ScpiCore {
public:
    enum class Series { it6300, it6700, unidentified };
    static constexpr int channels = 3;

    struct Channel {
        bool output = false;
        double programmedVoltage = 0.0;
        double programmedCurrent = 5.0;
    };
    struct State {
        Series series = Series::it6300;
        int selected = 1;
        Channel channel[channels];
        bool remote = false;
        double measuredVoltage = 0.0;  // of the selected channel, at the snapshot
        size_t queuedErrors = 0;
    };

    explicit ItechDcSimulator(Series series = Series::it6300);

    void setSeries(Series series);
    // Initial or forced state of the selected channel.
    void setOutput(bool on);
    void setProgrammedVoltage(double volts);

    State state();

private:
    std::string queryReply(int key, const std::string& argument) override;
    bool applyCommand(int key, const std::string& argument) override;
    void reset() override;
    Channel& selected() { return state_.channel[state_.selected - 1]; }
    OutputModel& output() { return outputs_[static_cast<size_t>(state_.selected - 1)]; }
    void retarget();

    State state_;
};

}  // namespace sim
