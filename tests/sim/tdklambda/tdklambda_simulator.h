#pragma once
// A simulated TDK-Lambda supply: requests end in a carriage return; it keeps
// silent until "ADR" names its address (6 unless told otherwise), then
// answers set commands with "OK" (or a refusal without it), "OUT?" and
// "FLD?" with "ON"/"OFF", "PV?"/"PC?" with the programme and "MV?"/"MC?"
// with the measurement of its output model. "RST" restores the defaults.
// Replies end in CR, or CR LF when asked.
#include <string>

#include "tests/sim/common/line_simulator.h"

namespace sim {

class TdkLambdaSimulator : public LineSimulator {
public:
    struct State {
        bool addressed = false;
        bool output = false;
        bool foldback = false;
        double programmedVoltage = 0.0;
        double programmedCurrent = 5.0;
        double measuredVoltage = 0.0;  // at the moment of the snapshot
    };

    explicit TdkLambdaSimulator(int address = 6);

    // Replies end in "\r\n" instead of "\r".
    void endRepliesWithLineFeed(bool crlf);
    // The next `count` set commands are refused ("E01" instead of "OK").
    void refuseCommands(int count);
    // Initial or forced state.
    void setOutput(bool on);

    State state();

private:
    std::string respond(const std::string& request) override;
    std::string reply(const std::string& header, const std::string& argument);
    void retarget();
    OutputModel& output() { return outputs_.front(); }

    int address_;
    State state_;
    std::string lineEnd_ = "\r";
    int refuse_ = 0;
};

}  // namespace sim
