#pragma once
// Settling of a regulated output: the supplies whose measured voltage or
// current can be written program the target and then wait until the
// measurement has reached it. Shared by the ITECH AC, ITECH DC and TDK-Lambda
// drivers, each with its own set and read operations.
#include <chrono>
#include <functional>
#include <string>

namespace drivers {

struct SettleRequest {
    std::string setCommand;  // sent once with the target
    std::string getCommand;  // the measurement, read again and again
    double target = 0.0;
    double tolerance = 0.0;  // the reading must lie within target +/- tolerance
    // Given up when the reading has not moved by more than the tolerance for
    // this long (the device's time limit per serial operation).
    std::chrono::milliseconds window{1000};
    // The second loop reading comes no sooner than this after the start;
    // later readings follow each other at once.
    std::chrono::milliseconds firstPause{500};
};

// However long the reading keeps moving, the call ends with "Value set
// timeout" this many windows after it began: a reading that jumps around
// outside the tolerance (a supply in current limit with a noisy
// measurement) would otherwise restart the window for ever.
inline constexpr int settleWindowsAtMost = 60;

// The driver's command with a number (its result does not decide anything:
// the readings do).
using SetOperation = std::function<bool(const std::string& command, double value)>;
// The driver's query for a number; false when no reading could be had.
using ReadOperation = std::function<bool(const std::string& command, double& value)>;
// Reports the failure text to the caller (the driver's setError).
using ReportError = std::function<void(const std::string& message)>;

// Where the procedure takes its time from and how it waits. Drivers always
// use steady(); unit tests pass a clock of their own so that the windows and
// the pause are exact and cost no wall time.
struct SettleClock {
    using TimePoint = std::chrono::steady_clock::time_point;
    std::function<TimePoint()> now;
    std::function<void(TimePoint)> sleepUntil;

    // The monotonic clock and a real sleep.
    static SettleClock steady();
};

// Returns 0 when a reading lies within the tolerance of the target, -1 when a
// loop reading failed (the read operation's text stands), -2 with "Value set
// timeout" when the window ran out, or settleWindowsAtMost windows after the
// call began, -1 with "Driver not initialised" at the first pass after the
// plug-in's end has begun (platform::endUnderWay). Prints "set value <target>" (no line end)
// before the loop. Every time is taken from the monotonic clock.
int settleOutput(const SettleRequest& request, const SetOperation& set, const ReadOperation& read,
                 const ReportError& report);

// The same on `clock`.
int settleOutput(const SettleRequest& request, const SetOperation& set, const ReadOperation& read,
                 const ReportError& report, const SettleClock& clock);

}  // namespace drivers
