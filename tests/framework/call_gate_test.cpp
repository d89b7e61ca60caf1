// The door of the exports: once the plug-in's end has begun no call comes
// in, and the end waits for the calls other threads have inside (at most its
// limit), never for one of its own thread (a signal handler's exit on a
// thread that is inside a call); it says whether a call is left inside. The
// door stays closed for good, so each case runs in a child process.
#include "framework/call_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/oxautomation_driver.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;

class Device : public OXAutomationDriver {
public:
    Device() : OXAutomationDriver(0, "gate", "1") { registerDriver(this); }
    int getValue(int, PointValue*, char*) override { return 0; }
    int setValue(int, PointValue*, char*) override { return 0; }
    int setConfig(const char*, char*) override { return 0; }
};

// Waits for `flag` with a generous limit.
bool waitFor(const std::atomic<bool>& flag) {
    for (int i = 0; i < 10000 && !flag; ++i) std::this_thread::sleep_for(1ms);
    return flag;
}

TEST(CallGate, TheEndWaitsForTheCallsOfOtherThreadsOnly) {
    const int code = oxtest::runInChild(
        [] {
            Device device;
            std::atomic<bool> inside{false}, leave{false}, left{false};
            std::thread other([&] {
                {
                    const oxa::Admission call;
                    if (call.driver() != &device) return;
                    inside = true;
                    while (!leave) std::this_thread::sleep_for(1ms);
                    left = true;
                }
            });
            if (!waitFor(inside)) return 2;
            const oxa::Admission own;  // this thread's own call, inside too
            if (own.driver() != &device) return 3;
            std::thread releaser([&] {
                std::this_thread::sleep_for(100ms);  // the end must still be waiting then
                leave = true;
            });
            // This thread's own call never returns (as when a handler's exit
            // interrupted it): nothing may be destroyed under it.
            const bool clear = oxa::closeExports(std::nullopt);
            const bool waited = left;
            releaser.join();
            other.join();
            if (!waited) return 4;  // it ended with the other call still inside
            if (clear) return 6;
            const oxa::Admission late;
            return late.driver() == nullptr ? 0 : 5;  // no call comes in after the end
        },
        false);
    EXPECT_EQ(code, 0);
}

TEST(CallGate, TheEndWaitsAtMostItsLimitAndThenLeavesTheCallInside) {
    const int code = oxtest::runInChild(
        [] {
            Device device;
            std::atomic<bool> inside{false}, leave{false};
            std::thread stuck([&] {
                const oxa::Admission call;
                inside = true;
                while (!leave) std::this_thread::sleep_for(1ms);
            });
            if (!waitFor(inside)) return 2;
            const bool clear = oxa::closeExports(50ms);
            const bool stillInside = !leave;
            leave = true;
            stuck.join();
            if (clear || !stillInside) return 3;
            // Without a call inside the end is clear at once.
            return oxa::closeExports(0ms) ? 0 : 4;
        },
        false);
    EXPECT_EQ(code, 0);
}

}  // namespace
