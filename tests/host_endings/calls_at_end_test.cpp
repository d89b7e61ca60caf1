// Calls a host makes as it ends. The device lives from the plug-in's load to
// its end, so an exit routine the host registered once the plug-in was
// loaded (right after loading, or after its first calls) runs while the
// device still works: it switches the supply off, or reads a point, and the
// device goes only after it. A routine registered before loading runs after
// the plug-in's end and finds no driver. And a call still inside the plug-in
// when the host ends (a setting whose output never settles) does not hold
// the end: the end cuts it short, the device ends whole, and the host ends
// with its own status within seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/exit_order.h"
#include "tests/host_endings/bench.h"
#include "tests/host_endings/handshake.h"
#include "tests/host_endings/host_run.h"
#include "tests/support/process.h"
#include "tests/support/pty_peer.h"

using hostendings::Bench;
using hostendings::describe;
using hostendings::Line;
using hostendings::lines;
using oxtest::ProcessResult;
using oxtest::runProcess;
using oxtest::ScratchDir;

namespace {

const char* const destructorLine = "OXAutomationDriver::~OXAutomationDriver";

// A cut-short call ends well before the end would give up on it: a second
// of the bound is left for a busy machine under the sanitizers.
constexpr std::chrono::milliseconds wellBeforeTheBound = platform::endWaitAtExit - std::chrono::seconds(1);

// The host on the bench, in the scratch folder; killed after `limitMs`.
ProcessResult runHost(const Bench& bench, const ScratchDir& dir, const std::vector<std::string>& modeAndPoint,
                      int limitMs) {
    dir.makeDir("automation");
    dir.write("document.xml", bench.document);
    std::vector<std::string> argv = {OXA_CALLS_AT_END_HOST, bench.plugin, dir.path() + "/document.xml"};
    argv.insert(argv.end(), modeAndPoint.begin(), modeAndPoint.end());
    return runProcess(argv, "", dir.path(), limitMs, oxtest::filledFreesEnvironment(bench.environment));
}

// Where the first line that starts with `start` stands in `out`; -1 if none.
long lineOf(const std::vector<std::string>& out, const std::string& start) {
    for (size_t n = 0; n < out.size(); ++n)
        if (out[n].rfind(start, 0) == 0) return static_cast<long>(n);
    return -1;
}

// ---- An exit routine of the host's.

struct RoutineCase {
    const char* name;
    Line instrument;
    const char* mode;  // routine-before-load, routine-after-load, routine-after-calls
};

void PrintTo(const RoutineCase& c, std::ostream* out) {
    *out << c.name;
}

class ExitRoutine : public ::testing::TestWithParam<RoutineCase> {};

TEST_P(ExitRoutine, FindsTheDeviceOnlyWhenRegisteredAfterLoading) {
    const RoutineCase& c = GetParam();
    const bool beforeLoad = std::string(c.mode) == "routine-before-load";
    Bench bench(c.instrument, hostendings::easyStream);  // the reads must succeed
    ScratchDir dir;
    // The supply's routine switches the output off; the others read.
    const bool switchesOff = c.instrument == Line::itechAc;
    if (switchesOff) bench.point = 0;  // the output switch
    std::vector<std::string> arguments = {c.mode, std::to_string(bench.point)};
    if (switchesOff) arguments.push_back("0");
    // A photometer's host under ThreadSanitizer, among many other tests,
    // takes over 10 s to configure and end: killed only after a minute.
    const ProcessResult r = runHost(bench, dir, arguments, 60000);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    const std::vector<std::string> out = lines(r.out);
    ASSERT_NE(lineOf(out, "read 0"), -1) << describe(r);

    const std::string routine = std::string("exit routine ") + (switchesOff ? "ox_set_value" : "ox_get_value");
    const long routineAt = lineOf(out, "exit routine ");
    const long destructorAt = lineOf(out, destructorLine);
    ASSERT_NE(routineAt, -1) << describe(r);
    ASSERT_NE(destructorAt, -1) << describe(r);
    if (beforeLoad) {
        EXPECT_EQ(out[routineAt], routine + " -1 Driver not initialised") << describe(r);
        EXPECT_GT(routineAt, destructorAt) << "the device went before the routine\n" << describe(r);
    } else {
        EXPECT_EQ(out[routineAt], routine + " 0") << describe(r);
        EXPECT_LT(routineAt, destructorAt) << "the device goes after the routine\n" << describe(r);
    }

    if (!switchesOff) return;
    const std::string off = "OUTPUT:STATE 0\n";
    if (beforeLoad) {
        bench.peer->settle();  // silence is meant: what the host sent has come
        EXPECT_EQ(bench.peer->received().find(off), std::string::npos)
            << testsupport::printable(bench.peer->received());
        EXPECT_TRUE(bench.ac->state().output);
    } else {
        // A command that left before the host ended may reach the supply
        // later on a busy machine; one the routine never sent does not come.
        if (out[routineAt] == routine + " 0")
            hostendings::waitUntil([&] { return !bench.ac->state().output; });
        else
            bench.peer->settle();
        EXPECT_FALSE(bench.ac->state().output)
            << "the output stayed on; the supply received " << testsupport::printable(bench.peer->received());
        EXPECT_NE(bench.peer->received().find(off), std::string::npos)
            << testsupport::printable(bench.peer->received());
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ExitRoutine,
                         ::testing::Values(RoutineCase{"itech_ac_after_load", Line::itechAc, "routine-after-load"},
                                           RoutineCase{"itech_ac_after_calls", Line::itechAc, "routine-after-calls"},
                                           RoutineCase{"itech_ac_before_load", Line::itechAc, "routine-before-load"},
                                           RoutineCase{"ssp_after_load", Line::ssp, "routine-after-load"},
                                           RoutineCase{"ssp_after_calls", Line::ssp, "routine-after-calls"},
                                           RoutineCase{"ssp_before_load", Line::ssp, "routine-before-load"},
                                           RoutineCase{"tcp_after_load", Line::photometerTcp, "routine-after-load"},
                                           RoutineCase{"tcp_after_calls", Line::photometerTcp, "routine-after-calls"},
                                           RoutineCase{"tcp_before_load", Line::photometerTcp, "routine-before-load"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A setting that never settles, inside the plug-in as the host ends.

class EndDuringSetting : public ::testing::TestWithParam<const char*> {};

TEST_P(EndDuringSetting, EndsWithTheHostsStatusWithinSeconds) {
    Bench bench(Line::itechAc);
    // Every reading 1 V from the one before: the window starts again each
    // time, and the reading never comes within 0.1 V of the target.
    bench.ac->oscillate(0.5);
    ScratchDir dir;
    // The watchdog is the bound: today's call would hold the end for 60
    // windows of 1 s.
    auto host = std::async(std::launch::async, [&] { return runHost(bench, dir, {GetParam(), "3", "100"}, 20000); });
    const auto ended = [&] { return host.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    const bool inside =
        hostendings::waitUntil([&] { return bench.peer->received().find("SOURCE:VOLTAGE 100\n") != std::string::npos; },
                               hostendings::patientLimit, ended);
    hostendings::touchFile(dir.path() + "/end");
    const auto told = std::chrono::steady_clock::now();
    const ProcessResult r = host.get();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - told).count();
    ASSERT_TRUE(inside) << "the setting never reached the supply\n" << describe(r);
    ASSERT_FALSE(r.timedOut) << "still running " << took << " s after it was told to end\n" << describe(r);
    EXPECT_EQ(r.exitCode, 7) << "ended " << took << " s after it was told\n" << describe(r);
    // The setting was cut short: it came back, so the device ended whole
    // (destroyed, its link closed). Had the end only waited out its limit
    // for the call, it would have left the device to the process end. (The
    // setting's "set value 100" has no line end: the destructor's line
    // follows it on the same line.)
    EXPECT_EQ(hostendings::count(r.out, destructorLine), 1u)
        << "the device did not end whole; ended " << took << " s after it was told\n"
        << describe(r);
    // And it was cut short at once (in about half a second), not just
    // before the end would have given up on it: the host times the end
    // from the moment it was told to the end's last step.
    const std::vector<std::string> out = lines(r.out);
    const long endAt = lineOf(out, "plug-in ended ");
    ASSERT_NE(endAt, -1) << describe(r);
    const long endMs = std::atol(out[endAt].c_str() + std::strlen("plug-in ended "));
    EXPECT_LT(std::chrono::milliseconds(endMs), wellBeforeTheBound)
        << "the end waited for the setting almost as long as it waits at most (" << platform::endWaitAtExit.count()
        << " ms)\n"
        << describe(r);
}

INSTANTIATE_TEST_SUITE_P(Endings, EndDuringSetting, ::testing::Values("inside-return", "inside-exit"),
                         [](const auto& info) {
                             return std::string(info.param) == "inside-return" ? std::string("main_returns")
                                                                               : std::string("thread_exits");
                         });

}  // namespace
