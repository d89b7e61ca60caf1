#pragma once
// How a simulated supply's measured output follows what it is programmed to:
// at once, at a ramp rate, not at all (stuck), or jumping around the target on
// every reading; and the load it drives. Not locked: the simulator that owns
// it calls it under its own lock.
#include <chrono>

namespace sim {

class OutputModel {
public:
    using Clock = std::chrono::steady_clock;

    void trackInstantly();
    // Moves towards the target at this rate (units per second), from wherever
    // the output is now.
    void ramp(double perSecond);
    void stickAt(double value);
    // target +/- amplitude, alternating with every reading.
    void oscillate(double amplitude);

    // The value the output regulates to from now on (0 while it is off); a
    // ramp starts again from wherever the output is.
    void retarget(double target);
    double target() const { return target_; }

    // The measured value; `reading` is a real measurement (a jumping output
    // jumps on it), not a look for a snapshot.
    double measured(bool reading);

    // A resistive load (ohms; 0 or less: open circuit) and its power factor.
    void setLoad(double ohms, double powerFactor = 1.0);
    double loadOhms() const { return loadOhms_; }
    double powerFactor() const { return powerFactor_; }

private:
    enum class Tracking { instant, ramp, stick, oscillate };

    Tracking tracking_ = Tracking::instant;
    double target_ = 0.0;
    double rampRate_ = 0.0;
    double stickValue_ = 0.0;
    double oscillation_ = 0.0;
    bool oscillateHigh_ = false;
    double rampFrom_ = 0.0;
    Clock::time_point rampStart_ = Clock::now();
    double loadOhms_ = 100.0;
    double powerFactor_ = 1.0;
};

}  // namespace sim
