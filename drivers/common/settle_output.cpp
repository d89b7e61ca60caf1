#include "drivers/common/settle_output.h"

#include <cmath>
#include <iostream>
#include <thread>

namespace drivers {

int settleOutput(const SettleRequest& request, const SetOperation& set, const ReadOperation& read,
                 const ReportError& report) {
    using Clock = std::chrono::steady_clock;

    set(request.setCommand, request.target);

    double previous = 0.0;
    // Without a first reading the first loop reading takes its place, so
    // that it is not compared with a value nobody measured.
    bool havePrevious = read(request.getCommand, previous);

    auto deadline = Clock::now() + request.window;
    const auto pauseUntil = Clock::now() + request.firstPause;

    std::cout << "set value " << request.target;

    const double low = request.target - request.tolerance;
    const double high = request.target + request.tolerance;
    for (;;) {
        if (Clock::now() >= deadline) {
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
            deadline = Clock::now() + request.window;
            previous = reading;
        }
        std::this_thread::sleep_until(pauseUntil);  // only the first wait lasts
    }
}

}  // namespace drivers
