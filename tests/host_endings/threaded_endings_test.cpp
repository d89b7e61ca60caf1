// Hosts that end while their own threads still call the plug-in: a second
// thread calls exit while the main thread reads, or main returns while two
// detached threads read (one call at a time through the host's mutex), or a
// SIGTERM handler calls exit. The end may come at any moment of a call; each
// host runs as a child process, several times with the end at other
// moments, and must exit with status 0 every time, without a sanitizer
// report. A host that forks while its calls run leaves the device to the
// parent: the child's exit ends at once and touches nothing of the parent's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/fastphotometer_plugin/plugin_fixture.h"
#include "tests/host_endings/bench.h"
#include "tests/host_endings/handshake.h"
#include "tests/host_endings/host_run.h"
#include "tests/support/process.h"

using hostendings::Bench;
using hostendings::describe;
using hostendings::Line;
using oxtest::ProcessResult;
using oxtest::runProcess;
using oxtest::ScratchDir;

namespace {

struct EndingCase {
    const char* name;
    Line line;
    const char* ending;
    const char* libraryThread = "";  // OXA_FAKE_FTD2XX_THREAD
};

void PrintTo(const EndingCase& c, std::ostream* out) {
    *out << c.name;
}

// Microseconds from the start of the reading to the end: the end comes at
// the start, inside the first calls, and well into the reading.
const std::vector<long> delays = {0, 300, 2000, 7000, 20000, 60000};

// Runs the host once on the bench, in the folder `dir` (made here); killed
// after `limitMs`. With `cleanupMs`, the host's slow clean-up routine.
ProcessResult runHost(const Bench& bench, const std::string& dir, const char* ending, long delayUs,
                      int limitMs = 60000, long cleanupMs = 0) {
    std::filesystem::create_directories(dir + "/automation");
    std::ofstream(dir + "/document.xml") << bench.document;
    std::vector<std::string> argv = {OXA_THREADED_HOST, bench.plugin, dir + "/document.xml",
                                     std::to_string(bench.point), ending, std::to_string(delayUs)};
    if (cleanupMs > 0) argv.push_back(std::to_string(cleanupMs));
    return runProcess(argv, "", dir, limitMs, oxtest::filledFreesEnvironment(bench.environment));
}

// Runs the host once against a fresh instrument; the result.
ProcessResult runHost(const EndingCase& c, long delayUs) {
    Bench bench(c.line);
    if (*c.libraryThread) bench.environment.push_back(std::string("OXA_FAKE_FTD2XX_THREAD=") + c.libraryThread);
    ScratchDir dir;
    return runHost(bench, dir.path(), c.ending, delayUs);
}

class ThreadedEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ThreadedEnding, ExitsCleanlyWhereverTheCallsAre) {
    for (long delayUs : delays) {
        const ProcessResult r = runHost(GetParam(), delayUs);
        ASSERT_EQ(r.exitCode, 0) << "end after " << delayUs << " us: " << describe(r);
        ASSERT_NE(r.out.find("threaded host: configured\n"), std::string::npos) << describe(r);
    }
}

// The reader threads of the plug-in leave the host's signals to the host; so
// does a thread the D2XX library starts inside FT_OpenEx, though it takes
// the mask of the host's thread that configured with its signals unblocked.
class ReaderThreads : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ReaderThreads, LeaveTheHostsSignalsToTheHost) {
    const ProcessResult r = runHost(GetParam(), 0);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(
        hostendings::linesInOrder(r.out, {"threaded host: configured", "signals held for the host", "handled 3"}))
        << describe(r);
    const std::string libraryThread = GetParam().libraryThread;
    if (!libraryThread.empty()) {
        EXPECT_NE(r.err.find("fake D2XX library: thread started in " + libraryThread + "\n"), std::string::npos)
            << describe(r);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, ReaderThreads,
                         ::testing::Values(EndingCase{"tcp", Line::photometerTcp, "signals"},
                                           EndingCase{"pty", Line::photometerPty, "signals"},
                                           EndingCase{"usb", Line::photometerUsb, "signals"},
                                           EndingCase{"usb_library_thread", Line::photometerUsb, "signals",
                                                      "FT_OpenEx"}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Hosts, ThreadedEnding,
                         ::testing::Values(EndingCase{"ssp_exit", Line::ssp, "exit"},
                                           EndingCase{"ssp_return", Line::ssp, "return"},
                                           EndingCase{"tcp_exit", Line::photometerTcp, "exit"},
                                           EndingCase{"tcp_return", Line::photometerTcp, "return"},
                                           EndingCase{"pty_exit", Line::photometerPty, "exit"},
                                           EndingCase{"pty_return", Line::photometerPty, "return"},
                                           EndingCase{"usb_exit", Line::photometerUsb, "exit"},
                                           EndingCase{"usb_return", Line::photometerUsb, "return"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A SIGTERM handler that calls exit, while main reads: the signal comes
// at a new random moment of the reading each run.

struct TerminationCase {
    const char* name;
    const char* ending;  // sigterm-main: the handler runs on main; sigterm-thread: on an idle thread
    Line line = Line::ssp;
    int runs = 25;
    long cleanupMs = 0;  // the host's slow clean-up, after the plug-in's end and its libraries'
    const char* stalled = "";  // sigterm-stalled: the D2XX call that stalls (OXA_FAKE_FTD2XX_STALL)
};

void PrintTo(const TerminationCase& c, std::ostream* out) {
    *out << c.name;
}

// Why a run did not end cleanly; empty when it did.
std::string uncleanEnd(const ProcessResult& r) {
    if (r.timedOut) return "hung";
    if (r.err.find("after its teardown") != std::string::npos) return "a library call after its teardown";
    if (r.exitCode != 0) return "exit status " + std::to_string(r.exitCode);
    if (r.err.find("Sanitizer") != std::string::npos || r.err.find("runtime error") != std::string::npos)
        return "sanitizer report";
    if (r.out.find("threaded host: configured\n") == std::string::npos) return "never configured";
    return "";
}

// A sanitizer's options as the suite sets them, and `more`.
std::string sanitizerOptions(const char* variable, const char* more) {
    std::string options = std::string(variable) + "=";
    if (const char* own = std::getenv(variable)) options += std::string(own) + ":";
    return options + more;
}

// This toolchain's AddressSanitizer takes none of its own locks at a fork
// and is not safe in a signal handler: a lock of its runtime held at a fork
// by the parent's other thread, or at a signal by the interrupted thread,
// stays held in the child or in the handler's exit, which frees memory and
// then waits on it for ever (a forked child hung so about once in a hundred
// forks on a busy machine, in its store of allocation stacks). These hosts
// record no allocation stacks (that store is locked at every allocation and
// free) and leave out the leak check, which locks the whole allocator.
std::string asanLocksLeftOut() {
    return sanitizerOptions("ASAN_OPTIONS", "malloc_context_size=0:detect_leaks=0");
}

// The handlers call exit, which is not safe in a signal handler, and
// ThreadSanitizer reports that in every run; the hosts do it on purpose, as
// such hosts do, so that report (and only that) is left out.
std::string signalUnsafeExitAllowed() {
    return sanitizerOptions("TSAN_OPTIONS", "report_signal_unsafe=0");
}

class Terminated : public ::testing::TestWithParam<TerminationCase> {};

TEST_P(Terminated, EndsEveryTime) {
    // A share of the runs of a handler's place; four hosts at a time, each
    // on its own instrument, each killed when still running after 60 s (a
    // photometer's host under ThreadSanitizer, among many other tests,
    // takes over 10 s to configure and end).
    const TerminationCase& c = GetParam();
    const int runs = c.runs;
    constexpr int atOnce = 4;
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<long> afterConfiguring(0, 50000);  // microseconds
    std::vector<long> delays(runs);
    for (long& d : delays) d = afterConfiguring(random);

    // The instruments are made (and go) on this thread only: a simulated
    // photometer sets this process's environment, which the workers read
    // when they start a host.
    std::vector<std::unique_ptr<Bench>> benches;
    for (int n = 0; n < runs; ++n) {
        benches.push_back(std::make_unique<Bench>(c.line, hostendings::easyStream));
        benches.back()->environment.push_back(signalUnsafeExitAllowed());
        benches.back()->environment.push_back(asanLocksLeftOut());
        if (*c.stalled) benches.back()->environment.push_back(std::string("OXA_FAKE_FTD2XX_STALL=") + c.stalled);
    }
    ScratchDir dir;
    std::vector<ProcessResult> results(runs);
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < atOnce; ++w)
        workers.emplace_back([&] {
            for (int n; (n = next++) < runs;) {
                try {
                    results[n] = runHost(*benches[n], dir.path() + "/run" + std::to_string(n), c.ending, delays[n],
                                         60000, c.cleanupMs);
                } catch (const std::exception& e) {
                    results[n].err = std::string("not run: ") + e.what();
                }
            }
        });
    for (std::thread& w : workers) w.join();

    int unclean = 0;
    const std::string stallLine = std::string("fake D2XX library: ") + c.stalled + " stalls\n";
    for (int n = 0; n < runs; ++n) {
        std::string why = uncleanEnd(results[n]);
        if (why.empty() && *c.stalled && results[n].err.find(stallLine) == std::string::npos)
            why = "the call never stalled";
        if (why.empty()) continue;
        if (++unclean <= 3)
            ADD_FAILURE() << "SIGTERM " << delays[n]
                          << (*c.stalled ? " us into the stall: " : " us after configuring: ") << why << "\n"
                          << describe(results[n]);
    }
    EXPECT_EQ(unclean, 0) << unclean << " of " << runs << " runs did not end cleanly";
}

INSTANTIATE_TEST_SUITE_P(Handlers, Terminated,
                         ::testing::Values(TerminationCase{"on_main_1", "sigterm-main"},
                                           TerminationCase{"on_main_2", "sigterm-main"},
                                           TerminationCase{"on_main_3", "sigterm-main"},
                                           TerminationCase{"on_main_4", "sigterm-main"},
                                           TerminationCase{"on_thread_1", "sigterm-thread"},
                                           TerminationCase{"on_thread_2", "sigterm-thread"},
                                           TerminationCase{"on_thread_3", "sigterm-thread"},
                                           TerminationCase{"on_thread_4", "sigterm-thread"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Over USB, where the D2XX library's own teardown comes right after the
// plug-in's end: the host's slow clean-up runs after it, while the
// photometer's reader, when the end was left to the process end, would go on
// calling into the torn-down library.
INSTANTIATE_TEST_SUITE_P(
    UsbSlowCleanup, Terminated,
    ::testing::Values(TerminationCase{"on_main", "sigterm-main", Line::photometerUsb, 12, 200},
                      TerminationCase{"on_thread", "sigterm-thread", Line::photometerUsb, 12, 200}),
    [](const auto& info) { return std::string(info.param.name); });

// Over USB, with the signal sent while the reader's poll is stuck inside the
// D2XX library (a stalled USB transfer) for longer than the end waits for
// it: the poll comes back only after the library's teardown, while the
// host's slow clean-up runs, and the reader must not go on to its read.
INSTANTIATE_TEST_SUITE_P(UsbStalledCall, Terminated,
                         ::testing::Values(TerminationCase{"poll", "sigterm-stalled", Line::photometerUsb, 8, 300,
                                                           "FT_GetStatus"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Over USB, a SIGTERM whose handler calls exit, raised by the D2XX
// library at the start of a call the host's thread makes under the plug-in's
// USB lock. FT_OpenEx runs with the host's signals blocked: the signal comes
// once they are unblocked. The host ends with its handler's status.

class RaisedInLibraryCall : public ::testing::TestWithParam<const char*> {};

TEST_P(RaisedInLibraryCall, EndsWithTheHandlersStatus) {
    Bench bench(Line::photometerUsb, hostendings::easyStream);
    bench.environment.push_back(std::string("OXA_FAKE_FTD2XX_RAISE=") + GetParam());
    bench.environment.push_back(signalUnsafeExitAllowed());
    bench.environment.push_back(asanLocksLeftOut());
    ScratchDir dir;
    const ProcessResult r = runHost(bench, dir.path(), "sigterm-raised", 0);
    ASSERT_FALSE(r.timedOut) << describe(r);
    EXPECT_NE(r.err.find(std::string("fake D2XX library: SIGTERM raised in ") + GetParam() + "\n"),
              std::string::npos)
        << describe(r);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << describe(r);
}

INSTANTIATE_TEST_SUITE_P(Usb, RaisedInLibraryCall,
                         ::testing::Values("FT_OpenEx", "FT_SetBaudRate", "FT_Purge", "FT_Write"),
                         [](const auto& info) { return std::string(info.param); });

// ---- A forked child that calls exit at once: its end leaves the device to
// the parent, whose thread was inside a call at the fork (fork), or whose
// plug-in's own reader was (fork-idle). The child ends, sends the
// instrument nothing (the parent's measurement runs on), and the parent
// reads on.

// A forking host's run: what it printed, whether its children were all gone
// in time, and the stops the photometer (if it plays the instrument) got
// before the parent ended.
struct ForkingRun {
    ProcessResult result;
    bool childrenGone = false;
    long stops = 0;
};

ForkingRun runForkingHost(const Bench& bench, const char* ending, long delayUs, std::chrono::seconds childrenLimit) {
    ScratchDir dir;
    ForkingRun run;
    // Killed well before the test's own limit (120 s), so that a hung host
    // still gives a readable failure.
    auto host = std::async(std::launch::async, [&] { return runHost(bench, dir.path(), ending, delayUs, 100000); });
    const auto hostEnded = [&] { return host.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    run.childrenGone = hostendings::awaitFile(dir.path() + "/child_ended", hostendings::patientLimit + childrenLimit,
                                              hostEnded);
    if (run.childrenGone && bench.photometer) {
        // Silence is meant: a stop a child sent before it ended is on its
        // way to the photometer already.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::vector<std::string> requests = bench.photometer->requests();
        run.stops = std::count(requests.begin(), requests.end(), plugintest::kStop);
    }
    hostendings::touchFile(dir.path() + "/go");
    run.result = host.get();
    return run;
}

class ForkedChild : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ForkedChild, EndsAndLeavesTheDeviceToTheParent) {
    const EndingCase& c = GetParam();
    // The fork at the start of the reading, inside the first calls, and
    // well into it.
    for (long delayUs : {0L, 2000L, 20000L}) {
        Bench bench(c.line, hostendings::easyStream);  // the parent's last read must succeed
        bench.environment.push_back(asanLocksLeftOut());
        // The parent gives its child 10 s before it reports it hung.
        const ForkingRun run = runForkingHost(bench, c.ending, delayUs, std::chrono::seconds(10));
        const ProcessResult& r = run.result;
        SCOPED_TRACE("fork " + std::to_string(delayUs) + " us into the reading");
        ASSERT_TRUE(run.childrenGone) << describe(r);
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_NE(r.out.find("child ended 0\n"), std::string::npos) << describe(r);
        EXPECT_NE(r.out.find("read again 0\n"), std::string::npos) << describe(r);
        EXPECT_EQ(run.stops, 0) << "the child stopped the parent's measurement\n" << describe(r);
        if (HasFailure()) return;
    }
}

// Over USB, while the plug-in's reader is inside the D2XX library (its reads
// take 2 ms there): thirty children in a row, each forked at another moment
// of the reader's calls.
TEST(UsbForkedChildren, EachEndsAtOnceAndTheParentReadsOn) {
    Bench bench(Line::photometerUsb, hostendings::easyStream);
    bench.environment.push_back("OXA_FAKE_FTD2XX_SLOW_READS=2000");
    bench.environment.push_back(asanLocksLeftOut());
    // ThreadSanitizer's runtime sleeps a second at every exit (to catch
    // races there): thirty children need not wait it out.
    bench.environment.push_back(sanitizerOptions("TSAN_OPTIONS", "atexit_sleep_ms=0"));
    // The parent gives each child 10 s, and forks no more after one hung.
    const ForkingRun run = runForkingHost(bench, "forks-idle", 1300, std::chrono::seconds(70));
    const ProcessResult& r = run.result;
    ASSERT_TRUE(run.childrenGone) << describe(r);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.out.find("child hung"), std::string::npos) << describe(r);
    EXPECT_EQ(hostendings::count(r.out, "child ended 0\n"), 30u) << describe(r);
    EXPECT_NE(r.out.find("read again 0\n"), std::string::npos) << describe(r);
    EXPECT_EQ(run.stops, 0) << "a child stopped the parent's measurement\n" << describe(r);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ForkedChild,
                         ::testing::Values(EndingCase{"itech_ac_reading", Line::itechAc, "fork"},
                                           EndingCase{"ssp_reading", Line::ssp, "fork"},
                                           EndingCase{"tcp_measuring", Line::photometerTcp, "fork-idle"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
