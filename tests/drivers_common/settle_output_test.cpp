// Output settling with scripted readings: when it succeeds, when it gives
// up, and how movement of the reading buys time.
#include "drivers/common/settle_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/plugin.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the procedure with scripted readings from `reading(index, elapsed)`.
// By default on a clock of its own: time passes only by the pause and by
// `readCost` per reading (the instrument's answer time), so every window
// and pause is exact whatever the machine is doing. `realClock` runs it on
// the product's steady clock instead.
struct Script {
    std::function<bool(int index, Clock::duration elapsed, double& value)> reading;
    bool setSucceeds = true;
    bool realClock = false;
    Clock::duration readCost = 1ms;

    // The first calls and read times are kept, the rest only counted: a
    // procedure that polls without pause reads thousands of times.
    static constexpr std::size_t recorded = 1000;
    std::vector<std::string> calls;
    std::vector<Clock::duration> readTimes;
    int reads = 0;
    std::vector<std::string> reports;

    int run(drivers::SettleRequest request) {
        Clock::time_point simulated = Clock::time_point() + 1h;
        drivers::SettleClock own{[&] { return simulated; },
                                 [&](Clock::time_point until) { simulated = std::max(simulated, until); }};
        const drivers::SettleClock clock = realClock ? drivers::SettleClock::steady() : own;
        start = clock.now();
        oxtest::OutputCapture out(1);
        int result = drivers::settleOutput(
            request,
            [&](const std::string& command, double value) {
                record("set " + command + " " + std::to_string(value));
                return setSucceeds;
            },
            [&](const std::string& command, double& value) {
                const Clock::duration at = clock.now() - start;
                record("read " + command);
                if (readTimes.size() < recorded) readTimes.push_back(at);
                const bool ok = reading(reads++, at, value);
                simulated += readCost;
                return ok;
            },
            [&](const std::string& message) { reports.push_back(message); }, clock);
        printed = out.take();
        elapsed = clock.now() - start;
        return result;
    }

    void record(std::string call) {
        if (calls.size() < recorded) calls.push_back(std::move(call));
    }

    std::string printed;
    Clock::time_point start;
    Clock::duration elapsed{};
};

drivers::SettleRequest request(double target, double tolerance, std::chrono::milliseconds window = 200ms,
                               std::chrono::milliseconds pause = 50ms) {
    drivers::SettleRequest r;
    r.setCommand = "SOURCE:VOLTAGE";
    r.getCommand = "MEASURE:SCALAR:VOLTAGE:AC?";
    r.target = target;
    r.tolerance = tolerance;
    r.window = window;
    r.firstPause = pause;
    return r;
}

// Readings: the values as given, then the last one for ever.
std::function<bool(int, Clock::duration, double&)> readings(std::vector<double> values) {
    return [values](int index, Clock::duration, double& value) {
        value = values[std::min<size_t>(static_cast<size_t>(index), values.size() - 1)];
        return true;
    };
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

TEST(SettleOutput, BoundsAreInclusive) {
    // 0.25 is exact in binary: the readings lie exactly on the bounds.
    const std::pair<double, int> cases[] = {{10.25, 0}, {9.75, 0}, {10.0, 0}, {10.2500001, -2}, {9.7499999, -2}};
    for (const auto& [reading, result] : cases) {
        Script script;
        script.reading = readings({0.0, reading});
        EXPECT_EQ(script.run(request(10.0, 0.25)), result) << reading;
    }
}

TEST(SettleOutput, OutputAlreadyAtTargetNeedsNoPause) {
    Script script;
    script.reading = readings({230.0});
    EXPECT_EQ(script.run(request(230.0, 0.1, 1000ms, 500ms)), 0);
    EXPECT_LT(script.elapsed, 500ms) << "the first loop reading comes without the pause";
    const std::vector<std::string> calls = {"set SOURCE:VOLTAGE 230.000000", "read MEASURE:SCALAR:VOLTAGE:AC?",
                                            "read MEASURE:SCALAR:VOLTAGE:AC?"};
    EXPECT_EQ(script.calls, calls);
    EXPECT_EQ(script.printed, "set value 230");
    EXPECT_TRUE(script.reports.empty());
}

TEST(SettleOutput, OnePauseBeforeTheSecondLoopReadingOnly) {
    Script script;
    script.reading = readings({0.0, 0.0, 0.0, 0.0, 10.0});
    EXPECT_EQ(script.run(request(10.0, 0.25, 1000ms, 150ms)), 0);
    ASSERT_EQ(script.readTimes.size(), 5u);
    EXPECT_EQ(script.readTimes[1], script.readCost) << "first loop reading at once";
    EXPECT_GE(script.readTimes[2], 150ms) << "second loop reading after the pause";
    EXPECT_LT(script.readTimes[2], 150ms + 2 * script.readCost) << "and not later";
    EXPECT_EQ(script.readTimes[3] - script.readTimes[2], script.readCost) << "no pause after the first";
    EXPECT_EQ(script.readTimes[4] - script.readTimes[3], script.readCost);
}

TEST(SettleOutput, StuckReadingGivesUpOneWindowAfterTheStart) {
    Script script;
    script.reading = readings({5.0});
    EXPECT_EQ(script.run(request(10.0, 0.25, 200ms, 50ms)), -2);
    EXPECT_GE(script.elapsed, 200ms);
    EXPECT_LE(script.elapsed, 200ms + 2 * script.readCost) << "the window counts from the start";
    EXPECT_EQ(script.reports, std::vector<std::string>{"Value set timeout"});
    EXPECT_EQ(script.printed, "set value 10");
}

TEST(SettleOutput, MovementBeyondTheToleranceRestartsTheWindow) {
    // Rises by 0.5 every 50 ms for 400 ms, then stops short of the target:
    // the window starts again with each step, so the call lasts until one
    // window after the last movement.
    Script script;
    script.reading = [](int, Clock::duration elapsed, double& value) {
        const double steps = std::min(8.0, std::floor(ms(elapsed) / 50));
        value = steps * 0.5;
        return true;
    };
    EXPECT_EQ(script.run(request(10.0, 0.25, 200ms, 0ms)), -2);
    EXPECT_GE(script.elapsed, 400ms + 200ms);
    EXPECT_LE(script.elapsed, 400ms + 200ms + 2 * script.readCost) << "one window after the last movement";
}

TEST(SettleOutput, ReadingThatKeepsJumpingOutsideGivesUpAfterSixtyWindows) {
    // A supply in current limit with a noisy measurement: every reading lies
    // a volt away from the last and all of them far from the target, so the
    // window restarts with each one; the call still ends, 60 windows after
    // it began.
    Script script;
    script.reading = [](int index, Clock::duration, double& value) {
        value = index % 2 ? 6.0 : 5.0;
        return index < 100000;  // a call that never ends shows as -1, not as a hang
    };
    EXPECT_EQ(script.run(request(10.0, 0.25, 200ms, 0ms)), -2);
    EXPECT_GE(script.elapsed, 60 * 200ms - 2 * script.readCost) << "counted from before the set command";
    EXPECT_LE(script.elapsed, 60 * 200ms + 2 * script.readCost);
    EXPECT_EQ(script.reports, std::vector<std::string>{"Value set timeout"});
}

TEST(SettleOutput, LongRampWithinSixtyWindowsIsUnaffected) {
    // Reaches the target after about 50 windows of steady movement.
    Script script;
    script.reading = [](int, Clock::duration elapsed, double& value) {
        value = std::min(20.0, ms(elapsed) / 500);  // 2 V per second: 0.4 V a window
        return true;
    };
    EXPECT_EQ(script.run(request(20.0, 0.25, 200ms, 0ms)), 0);
    EXPECT_GE(script.elapsed, 9875ms);
    EXPECT_LT(script.elapsed, 60 * 200ms);
}

TEST(SettleOutput, MovementEqualToTheToleranceDoesNotRestart) {
    // The reading swings between 5.0 and 5.25, exactly the tolerance away
    // from the reading that set the window: the window is never restarted,
    // however long it keeps swinging (it stops after 600 ms, so that a
    // restarting window would show as a late end rather than no end).
    Script script;
    script.reading = [](int index, Clock::duration elapsed, double& value) {
        value = index % 2 && elapsed < 600ms ? 5.25 : 5.0;
        return true;
    };
    EXPECT_EQ(script.run(request(10.0, 0.25, 200ms, 0ms)), -2);
    EXPECT_GE(script.elapsed, 200ms);
    EXPECT_LE(script.elapsed, 200ms + 2 * script.readCost) << "the window was never restarted";
}

TEST(SettleOutput, ReadingThatRampsIntoToleranceSucceeds) {
    Script script;
    script.reading = [](int, Clock::duration elapsed, double& value) {
        value = std::min(10.0, ms(elapsed) / 30);  // 1 V per 30 ms
        return true;
    };
    EXPECT_EQ(script.run(request(10.0, 0.25, 100ms, 0ms)), 0) << "a moving output is given time";
    EXPECT_GE(ms(script.elapsed), 9.75 * 30);
    EXPECT_LE(ms(script.elapsed), 9.75 * 30 + 2);
}

TEST(SettleOutput, FailedLoopReadingEndsAtOnce) {
    Script script;
    script.reading = [](int index, Clock::duration, double& value) {
        value = 0.0;
        return index < 2;
    };
    EXPECT_EQ(script.run(request(10.0, 0.25)), -1);
    EXPECT_EQ(script.reads, 3) << "no retry beyond the read operation's own";
    EXPECT_TRUE(script.reports.empty()) << "the read operation's text stands";
}

TEST(SettleOutput, RejectedSetCommandWithOutputInToleranceSucceeds) {
    Script script;
    script.setSucceeds = false;
    script.reading = readings({10.0});
    EXPECT_EQ(script.run(request(10.0, 0.25)), 0);
}

TEST(SettleOutput, FailedFirstReadingIsReplacedByTheFirstLoopReading) {
    // The first reading fails; the loop's first reading (5.0) becomes the
    // reference, so a reading that then stays at 5.0 never restarts the
    // window and one that moves on does.
    {
        Script script;
        script.reading = [](int index, Clock::duration, double& value) {
            value = 5.0;
            return index != 0;
        };
        EXPECT_EQ(script.run(request(10.0, 0.25, 200ms, 0ms)), -2);
        EXPECT_GE(script.elapsed, 200ms);
        EXPECT_LE(script.elapsed, 200ms + 2 * script.readCost);
    }
    {
        Script script;
        script.reading = readings({0.0, 9.0, 10.0});
        script.reading = [inner = script.reading](int index, Clock::duration elapsed, double& value) {
            inner(index, elapsed, value);
            return index != 0;
        };
        EXPECT_EQ(script.run(request(10.0, 0.25, 200ms, 0ms)), 0);
    }
}

TEST(SettleOutput, ProductClockIsTheSteadyClockWithARealPause) {
    // The drivers' form: real time. Only lower bounds are exact here (the
    // machine may be slow, never fast); the upper bound only catches a
    // procedure that does not end.
    Script script;
    script.realClock = true;
    script.reading = readings({5.0});
    const auto before = Clock::now();
    EXPECT_EQ(script.run(request(10.0, 0.25, 200ms, 50ms)), -2);
    EXPECT_GE(Clock::now() - before, 200ms);
    EXPECT_GE(script.elapsed, 200ms);
    EXPECT_LT(script.elapsed, 200ms + 1s);
    ASSERT_GE(script.readTimes.size(), 3u);
    EXPECT_GE(script.readTimes[2], 50ms) << "the pause really waits";
    EXPECT_EQ(script.reports, std::vector<std::string>{"Value set timeout"});
    // Without a pause the loop reads as fast as the reads return; what is
    // kept of it stays small.
    EXPECT_LE(script.calls.size(), Script::recorded);
    EXPECT_LE(script.readTimes.size(), Script::recorded);
}
