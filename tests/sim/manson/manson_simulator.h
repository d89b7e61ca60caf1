#pragma once
// A simulated Manson DC supply, SDP or SSP series, behind a line of CR-ended
// requests. Every understood request is acknowledged with "OK\r", a query's
// value before it; anything not understood gets no answer at all.
//
// SDP: requests carry the device address ("GETS 3", "SOUT 3 00"; at address
// 0 "GETS 0" and "SOUT 00"), and the supply answers its own address only.
// GPAL answers display digits and 14 status flags (flag 0 "0" in constant
// current, flag 12 "1" with the output on, flag 13 "0" with the panel locked
// by SESS until ENDS); GETS VVVCCC (0.1 V, 0.01 A), GETD VVVVCCCC (0.01 V,
// 0.001 A); VOLT and CURR take four digits.
//
// SSP: ten presets 0..9, each with voltage and current (VOLTpdddd,
// CURRpdddd, GETSp in 0.01 V and 0.01 A); GABC/SABCp the selected preset,
// which the output regulates to; GOUT/SOUTn; GETDp the measured values.
//
// The measured output follows the selection into a resistive load: constant
// voltage, or constant current when the load would draw more than the limit.
#include <string>

#include "tests/sim/common/line_simulator.h"

namespace sim {

class MansonSimulator : public LineSimulator {
public:
    enum class Series { sdp, ssp };

    static constexpr int presetCount = 10;

    struct Preset {
        double volts = 0.0;
        double amperes = 0.0;
    };
    struct State {
        bool output = false;
        bool locked = false;          // SDP panel lock
        int selected = 3;             // SSP preset the output regulates to
        Preset presets[presetCount];  // SDP: the one setting is presets[0]
        double measuredVolts = 0.0;
        double measuredAmperes = 0.0;
        bool constantCurrent = false;
    };

    explicit MansonSimulator(Series series, int address = 0);

    State state();
    void setOutput(bool on);
    void setSetting(int preset, double volts, double amperes);

    // Faults on demand (silence and late replies: LineSimulator).
    // Every query is answered by "OK\r" alone.
    void answerBareAcknowledgement(bool bare);
    // Every request is answered by `bytes` without any "OK\r" (empty: off).
    void answerGarbage(const std::string& bytes);

private:
    std::string respond(const std::string& request) override;
    std::string respondSdp(const std::string& request);
    std::string respondSsp(const std::string& request);
    // The reply to a query whose value is `value`.
    std::string valueReply(const std::string& value) const;
    // Measured values of the output as it stands.
    void measure(double& volts, double& amperes, bool& constantCurrent);
    // The setting the output regulates to.
    Preset& active();
    void retarget();

    Series series_;
    int address_;
    State state_;
    bool bare_ = false;
    std::string garbage_;
};

}  // namespace sim
