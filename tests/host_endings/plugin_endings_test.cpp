// Plug-ins in host programs that end as programs do: each host runs as a
// child process and its exit status, what it printed and (over the VISA
// test double) every VISA call of its life are checked afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/host_endings/host_run.h"
#include "tests/support/plugin.h"
#include "tests/support/process.h"
#include "tests/support/pty_peer.h"

using hostendings::describe;
using hostendings::lines;
using oxtest::ProcessResult;
using oxtest::runProcess;
using oxtest::ScratchDir;

namespace {

// ---- A late export call: the host's own global object, made before the
// plug-in was loaded, calls the exports from its destructor, after the
// plug-in's device object is gone.

struct LateCallCase {
    const char* name;
    const char* plugin;
    bool extraExports;  // the 13-slot build's ox_allocate and the others
};

void PrintTo(const LateCallCase& c, std::ostream* out) {
    *out << c.name;
}

class LateCall : public ::testing::TestWithParam<LateCallCase> {};

TEST_P(LateCall, ReturnsMinusOneWithTheMissingDriverText) {
    ScratchDir dir;
    const ProcessResult r =
        runProcess({OXA_LATE_CALL_HOST, GetParam().plugin}, "", dir.path(), 20000, oxtest::filledFreesEnvironment());
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    std::vector<std::string> expected = {"late ox_get_value -1 Driver not initialised",
                                         "late ox_get_config -1 Driver not initialised"};
    if (GetParam().extraExports) expected.push_back("late ox_allocate -1");
    std::vector<std::string> late;
    for (const std::string& line : lines(r.out))
        if (line.rfind("late ", 0) == 0) late.push_back(line);
    EXPECT_EQ(late, expected) << describe(r);
}

INSTANTIATE_TEST_SUITE_P(Plugins, LateCall,
                         ::testing::Values(LateCallCase{"itech_7300", OXA_ITECH_7300_PLUGIN, true},
                                           LateCallCase{"keysight_34460a", OXA_M34460A_PLUGIN, true},
                                           LateCallCase{"itech_9120", OXA_ITECH_9120_PLUGIN, false},
                                           LateCallCase{"pololu_maestro", OXA_POLOLU_PLUGIN, false},
                                           LateCallCase{"tdklambda", OXA_TDKLAMBDA_PLUGIN, false},
                                           LateCallCase{"itech_6333b", OXA_ITECH_6333B_PLUGIN, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A Keysight plug-in configured through a VISA library loaded at run
// time, left with its session open when the host ends. The test double
// aborts on any call after its own teardown; its calls file shows that the
// find list, the instrument session and the resource manager were each
// closed once, before that teardown. The double sets its state up when it
// is first called, or (lazy) only at its first viOpen, as a library that
// makes its I/O state for its first instrument.

struct VisaEndingCase {
    const char* name;
    const char* plugin;
    const char* ending;
    const char* lazy = "";  // OXA_VISA_DOUBLE_LAZY
};

// Runs the VISA host on the test double; the calls it made are in the
// scratch folder's visa_calls. `thread`: the call in which the double starts
// a thread of its own (OXA_VISA_DOUBLE_THREAD).
ProcessResult runVisaHost(const ScratchDir& dir, const char* plugin, const char* ending, const std::string& lazy,
                          const std::string& thread = "") {
    dir.makeDir("automation");
    std::vector<std::string> environment = {std::string("OXA_VISA_LIBRARY=") + OXA_VISA_DOUBLE,
                                            "OXA_VISA_DOUBLE_CALLS=" + dir.path() + "/visa_calls",
                                            "OXA_VISA_DOUBLE_LAZY=" + lazy, "OXA_VISA_DOUBLE_THREAD=" + thread};
    // This toolchain's leak checker cannot read the thread-local storage of
    // a thread still running at exit, as the held read's is.
    if (std::string(ending) == "stuck") environment.push_back("LSAN_OPTIONS=use_tls=0");
    return runProcess({OXA_VISA_EXIT_HOST, plugin, "TCPIP0::bench::5025::SOCKET", ending}, "", dir.path(), 20000,
                      oxtest::filledFreesEnvironment(environment));
}

void PrintTo(const VisaEndingCase& c, std::ostream* out) {
    *out << c.name;
}

class VisaEnding : public ::testing::TestWithParam<VisaEndingCase> {};

TEST_P(VisaEnding, ClosesTheSessionOnceBeforeTheLibraryGoes) {
    ScratchDir dir;
    const ProcessResult r = runVisaHost(dir, GetParam().plugin, GetParam().ending, GetParam().lazy);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_NE(r.out.find("setConfig 0 \n"), std::string::npos) << describe(r);

    // Manager 1, find list 2, session 3.
    std::vector<std::string> endings;
    for (const std::string& line : lines(dir.read("visa_calls")))
        if (line.rfind("viClose", 0) == 0 || line.find("teardown") != std::string::npos) endings.push_back(line);
    EXPECT_EQ(endings, (std::vector<std::string>{"viClose(2)", "viClose(3)", "viClose(1)", "teardown"})) << describe(r);
}

INSTANTIATE_TEST_SUITE_P(Endings, VisaEnding,
                         ::testing::Values(VisaEndingCase{"E364xA_return", OXA_E364XA_PLUGIN, "return"},
                                           VisaEndingCase{"E364xA_exit", OXA_E364XA_PLUGIN, "exit"},
                                           VisaEndingCase{"E364xA_unload", OXA_E364XA_PLUGIN, "unload"},
                                           VisaEndingCase{"34460a_return", OXA_M34460A_PLUGIN, "return"},
                                           VisaEndingCase{"34460a_exit", OXA_M34460A_PLUGIN, "exit"},
                                           VisaEndingCase{"E364xA_lazy_return", OXA_E364XA_PLUGIN, "return", "viOpen"},
                                           VisaEndingCase{"E364xA_lazy_exit", OXA_E364XA_PLUGIN, "exit", "viOpen"},
                                           VisaEndingCase{"E364xA_lazy_unload", OXA_E364XA_PLUGIN, "unload", "viOpen"},
                                           VisaEndingCase{"34460a_lazy_exit", OXA_M34460A_PLUGIN, "exit", "viOpen"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A thread the VISA library starts inside a call of the configuration (an
// I/O or discovery thread) leaves the host's signals to the host, though the
// host configured with them unblocked: those sent to the process while the
// host's only thread blocks them stay pending. The thread ends with the
// library, after main has returned.

class VisaLibraryThread : public ::testing::TestWithParam<const char*> {};

TEST_P(VisaLibraryThread, LeavesTheHostsSignalsToTheHost) {
    ScratchDir dir;
    const ProcessResult r = runVisaHost(dir, OXA_E364XA_PLUGIN, "signals", "", GetParam());
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(hostendings::linesInOrder(r.out, {"setConfig 0 ", "signals held for the host", "handled 3"}))
        << describe(r);
    EXPECT_NE(r.err.find(std::string("visa double: thread started in ") + GetParam() + "\n"), std::string::npos)
        << describe(r);
}

INSTANTIATE_TEST_SUITE_P(Calls, VisaLibraryThread, ::testing::Values("viOpenDefaultRM", "viFindRsrc", "viOpen"),
                         [](const auto& info) { return std::string(info.param); });

// A host's own exit routine that runs after the plug-in's end (it was
// registered before the plug-in was configured) finds no device: -1 and the
// missing driver's text, and the library, torn down by then, is not called.
TEST(VisaLateCall, AfterThePluginsEndFindsNoDriver) {
    for (const char* lazy : {"", "viOpenDefaultRM", "viOpen"}) {
        for (const char* plugin : {OXA_E364XA_PLUGIN, OXA_M34460A_PLUGIN}) {
            ScratchDir dir;
            const ProcessResult r = runVisaHost(dir, plugin, "late", lazy);
            EXPECT_EQ(r.exitCode, 0) << plugin << " " << lazy << ": " << describe(r);
            EXPECT_NE(r.out.find("setConfig 0 \n"), std::string::npos) << describe(r);
            EXPECT_NE(r.out.find("late ox_set_config -1 Driver not initialised\n"), std::string::npos)
                << plugin << " " << lazy << ": " << describe(r);
            const std::vector<std::string> calls = lines(dir.read("visa_calls"));
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back(), "teardown") << plugin << " " << lazy << ": nothing after the teardown";
        }
    }
}

// A call that nothing cuts short (the library holds its read for ever) does
// not hold up the end at exit: after its limit of a few seconds the
// plug-in's end leaves the call, and everything the plug-in made, to the
// process's end. The host ends with its own status, the device is not
// destroyed (its session is not closed under the read), and the library is
// not called after its teardown.
TEST(VisaHeldCall, IsLeftToTheProcessEndAfterTheEndsLimit) {
    for (const char* plugin : {OXA_E364XA_PLUGIN, OXA_M34460A_PLUGIN}) {
        ScratchDir dir;
        const ProcessResult r = runVisaHost(dir, plugin, "stuck", "");
        EXPECT_EQ(r.exitCode, 7) << plugin << ": " << describe(r);
        EXPECT_NE(r.out.find("read held\n"), std::string::npos) << describe(r);
        EXPECT_EQ(r.out.find("held read returned"), std::string::npos) << describe(r);
        EXPECT_EQ(r.out.find("OXAutomationDriver::~OXAutomationDriver"), std::string::npos) << describe(r);
        const std::vector<std::string> calls = lines(dir.read("visa_calls"));
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "viClose(3)"), 0) << plugin << ": the session stays open";
        EXPECT_EQ(calls.back(), "teardown") << plugin << ": nothing after the teardown";
    }
}

// A held read that comes back after the library's teardown (a read that
// stalled past the end) while the host's slow clean-up runs: the query it
// belongs to calls the library no more (its error check would write), and
// the read's call returns its failure to the host's thread.
TEST(VisaHeldCall, BackAfterTheTeardownCallsTheLibraryNoMore) {
    for (const char* plugin : {OXA_E364XA_PLUGIN, OXA_M34460A_PLUGIN}) {
        ScratchDir dir;
        const ProcessResult r = runVisaHost(dir, plugin, "stalled", "");
        EXPECT_EQ(r.exitCode, 7) << plugin << ": " << describe(r);
        EXPECT_NE(r.out.find("read held\n"), std::string::npos) << describe(r);
        EXPECT_NE(r.out.find("held read returned -1 "), std::string::npos) << plugin << ": " << describe(r);
        EXPECT_EQ(r.err.find("after teardown"), std::string::npos) << plugin << ": " << describe(r);
        const std::vector<std::string> calls = lines(dir.read("visa_calls"));
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "teardown") << plugin << ": nothing after the teardown";
    }
}

// Our own substitute ends as cleanly: the host exits with status 0 after its
// session to a loopback instrument was open.
TEST(VisaEndingBuiltin, ExitsCleanlyWithTheSessionOpen) {
    testsupport::TcpPeer instrument;
    instrument.serve([](std::string request) {
        if (!request.empty() && request.back() == '\n') request.pop_back();
        if (request == "*IDN?") return testsupport::answer("Keysight Technologies,E3646A,0,2.4-5.0-1.0\n");
        if (request == "SYSTEM:ERROR?") return testsupport::answer("+0,\"No error\"\n");
        return testsupport::silence();
    });
    const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(instrument.port()) + "::SOCKET";
    for (const char* ending : {"return", "exit"}) {
        ScratchDir dir;
        dir.makeDir("automation");
        const ProcessResult r =
            runProcess({OXA_VISA_EXIT_HOST, OXA_E364XA_PLUGIN, resource, ending}, "", dir.path(), 20000,
                       oxtest::filledFreesEnvironment({"OXA_VISA_LIBRARY=builtin", "OXA_VISA_RESOURCES=" + resource}));
        EXPECT_EQ(r.exitCode, 0) << ending << ": " << describe(r);
        EXPECT_NE(r.out.find("setConfig 0 \n"), std::string::npos) << ending << ": " << describe(r);
    }
}

}  // namespace
