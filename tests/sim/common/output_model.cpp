/*
 * Derives the measured output on each call to measured() from the tracking mode chosen last. The
 * mode setters only record a parameter and switch mode, so a ramp's progress comes from the clock
 * rather than from a stored position.
 */
#include "tests/sim/common/output_model.h"

#include <cmath>

namespace sim {

void OutputModel::trackInstantly() {
    tracking_ = Tracking::instant;
}

void OutputModel::ramp(double perSecond) {
    // The ramp starts from what the old mode reports now, so changing mode makes no jump.
    rampFrom_ = measured(false);
    rampStart_ = Clock::now();
    rampRate_ = perSecond;
    tracking_ = Tracking::ramp;
}

void OutputModel::stickAt(double value) {
    stickValue_ = value;
    tracking_ = Tracking::stick;
}

void OutputModel::oscillate(double amplitude) {
    oscillation_ = amplitude;
    tracking_ = Tracking::oscillate;
}

void OutputModel::retarget(double target) {
    const double now = measured(false);
    target_ = target;
    rampFrom_ = now;
    rampStart_ = Clock::now();
}

double OutputModel::measured(bool reading) {
    switch (tracking_) {
        case Tracking::instant:
            return target_;
        case Tracking::stick:
            return stickValue_;
        case Tracking::oscillate:
            if (reading) oscillateHigh_ = !oscillateHigh_;
            return target_ + (oscillateHigh_ ? oscillation_ : -oscillation_);
        case Tracking::ramp: {
            const double elapsed = std::chrono::duration<double>(Clock::now() - rampStart_).count();
            const double step = rampRate_ * elapsed;
            // From 0 to 10 at 2 per second: after 3 s the step is 6 and 6 is reported; from 5 s
            // on, the step covers the gap and the target itself is returned.
            if (std::fabs(target_ - rampFrom_) <= step) return target_;
            return rampFrom_ + (target_ > rampFrom_ ? step : -step);
        }
    }
    return target_;
}

void OutputModel::setLoad(double ohms, double powerFactor) {
    loadOhms_ = ohms > 0.0 ? ohms : 1e9;
    powerFactor_ = powerFactor;
}

}  // namespace sim
