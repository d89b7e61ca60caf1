#pragma once
// A simulated ITECH IT7300 series AC supply: a small SCPI state machine that
// answers the requests the driver sends, line by line. It serves a PtyPeer
// (tests, the benchmark) or runs as the program oxa_sim_itech_ac.
//
// The measured voltage follows the programmed one as chosen: at once, at a
// ramp rate, not at all (stuck), or jumping around it on every reading. The
// error queue answers "SYSTEM:ERROR?" with its oldest entry or 0,"No error".
#include <chrono>
#include <deque>
#include <mutex>
#include <string>

#include "tests/support/pty_peer.h"

namespace sim {

class ItechAcSimulator {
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

    // Serves `peer` from now on (replaces whatever it served).
    void attach(testsupport::PtyPeer& peer);

    // One request line without its line feed; the reply (empty: no reply).
    testsupport::Reply handle(const std::string& request);

    // How the measured voltage follows the programmed voltage. Measured
    // values are 0 while the output is off.
    void trackInstantly();
    void ramp(double voltsPerSecond);
    void stickAt(double volts);
    void oscillate(double amplitude);  // target +/- amplitude, alternating per reading

    // Initial or forced state.
    void setOutput(bool on);
    void setProgrammedVoltage(double volts);
    void setLoad(double ohms, double powerFactor = 1.0);

    // "OUTPUT:STATE?" answers "1"/"0" (default) or "ON"/"OFF".
    void answerStateInWords(bool words);

    // Error queue.
    void pushError(int code, const std::string& message);
    // The next `count` error queries answer a non-zero code whatever the queue
    // holds; -1: every one of them, for ever.
    void floodErrors(int count);
    // "SYSTEM:REMOTE" is refused (an error is queued) the next `count` times.
    void refuseRemote(int count);
    // Every command (not query) is rejected with an error the next `count` times.
    void rejectCommands(int count);

    // Nothing is answered and nothing is done, as on a dead line.
    void setSilent(bool silent);
    // Every reply is sent this long after its request.
    void setReplyDelay(std::chrono::milliseconds delay);

    State state();

private:
    using Clock = std::chrono::steady_clock;
    enum class Tracking { instant, ramp, stick, oscillate };

    std::string process(const std::string& header, const std::string& argument, bool query);
    std::string number(double value) const;
    double measuredVoltage(bool reading);
    void queueError(int code, const std::string& message);
    bool parseNumber(const std::string& text, double& value);

    std::mutex mutex_;
    State state_;
    Tracking tracking_ = Tracking::instant;
    double rampRate_ = 0.0;
    double stickValue_ = 0.0;
    double oscillation_ = 0.0;
    bool oscillateHigh_ = false;
    double rampFrom_ = 0.0;
    Clock::time_point rampStart_ = Clock::now();
    double loadOhms_ = 100.0;
    double powerFactor_ = 1.0;
    bool stateInWords_ = false;
    std::deque<std::string> errors_;
    int flood_ = 0;
    int refuseRemote_ = 0;
    int rejectCommands_ = 0;
    bool silent_ = false;
    std::chrono::milliseconds delay_{0};
};

}  // namespace sim
