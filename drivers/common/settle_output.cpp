#include "drivers/common/settle_output.h"

#include <cmath>
#include <iostream>
#include <thread>

#include "platform/exit_order.h"

namespace drivers {

SettleClock SettleClock::steady() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](TimePoint until) { std::this_thread::sleep_until(until); }};
}

int settleOutput(const SettleRequest& request, const SetOperation& set, const ReadOperation& read,
                 const ReportError& report) {
    return settleOutput(request, set, read, report, SettleClock::steady());
}

int settleOutput(const SettleRequest& request, const SetOperation& set, const ReadOperation& read,
                 const ReportError& report, const SettleClock& clock) {
    const auto lastChance = clock.now() + request.window * settleWindowsAtMost;
    set(request.setCommand, request.target);

    double previous = 0.0;
    // Without a first reading the first loop reading takes its place, so
    // that it is not compared with a value nobody measured.
    bool havePrevious = read(request.getCommand, previous);

    const auto started = clock.now();
    auto deadline = started + request.window;
    const auto pauseUntil = started + request.firstPause;

    std::cout << "set value " << request.target;

    const double low = request.target - request.tolerance;
    const double high = request.target + request.tolerance;
    for (;;) {
        // The plug-in's end has begun: the host's call must not hold it up.
        // The output keeps the target it was programmed to.
        if (platform::endUnderWay()) {
            report("Driver not initialised");
            return -1;
        }
        const auto now = clock.now();
        if (now >= deadline || now >= lastChance) {
            report("Value set timeout");
            return -2;
        }
        double reading = 0.0;
        if (!read(request.getCommand, reading)) return -1;
        if (!havePrevious) {
            previous = reading;
            havePrevious = true;
        }
        if (low <= reading && reading <= high) return 0;
        if (std::fabs(previous - reading) > request.tolerance) {
            // Still moving: give it another window from now.
            deadline = clock.now() + request.window;
            previous = reading;
        }
        clock.sleepUntil(pauseUntil);  // only the first wait lasts
    }
}

}  // namespace drivers
