// Hosts that end while their own threads still call the plug-in: a second
// thread calls exit while the main thread reads, or main returns while two
// detached threads read (one call at a time through the host's mutex). The
// end may come at any moment of a call; each host runs as a child process,
// several times with the end at other moments, and must exit with status 0
// every time, without a sanitizer report.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fastphotometer_plugin/plugin_fixture.h"
#include "tests/host_endings/host_run.h"
#include "tests/manson/manson_documents.h"
#include "tests/sim/manson/manson_simulator.h"
#include "tests/support/process.h"
#include "tests/support/pty_peer.h"

using hostendings::describe;
using oxtest::ProcessResult;
using oxtest::runProcess;
using oxtest::ScratchDir;

namespace {

enum class Line { ssp, photometerTcp, photometerPty, photometerUsb };

struct EndingCase {
    const char* name;
    Line line;
    const char* ending;
};

void PrintTo(const EndingCase& c, std::ostream* out) {
    *out << c.name;
}

// Microseconds from the start of the reading to the end: the end comes at
// the start, inside the first calls, and well into the reading.
const std::vector<long> delays = {0, 300, 2000, 7000, 20000, 60000};

// Runs the host once against a fresh instrument; the result.
ProcessResult runHost(const EndingCase& c, long delayUs) {
    ScratchDir dir;
    dir.makeDir("automation");
    std::vector<std::string> environment;
    std::string document;
    int point = 0;
    // Only one of these plays the instrument; both outlive the host.
    std::unique_ptr<sim::MansonSimulator> supply;
    std::unique_ptr<testsupport::PtyPeer> peer;
    std::unique_ptr<plugintest::Photometer> photometer;
    std::string plugin = OXA_FASTPHOTOMETER_PLUGIN;
    if (c.line == Line::ssp) {
        plugin = OXA_MANSON_SSP_PLUGIN;
        peer = std::make_unique<testsupport::PtyPeer>();
        supply = std::make_unique<sim::MansonSimulator>(sim::MansonSimulator::Series::ssp);
        supply->attach(*peer);
        document = oxtest::mansonConfig({{"port", peer->path()}});
        point = 4;  // programmedVoltage: one query each
    } else {
        photometer = std::make_unique<plugintest::Photometer>();
        std::map<std::string, std::string> items = {{"average_samples", "125"}};
        if (c.line == Line::photometerTcp) items = plugintest::operator+(items, photometer->tcp());
        if (c.line == Line::photometerPty) items = plugintest::operator+(items, photometer->pty());
        if (c.line == Line::photometerUsb) {
            items["serial"] = "FP0042";
            environment = {std::string("OXA_FTD2XX_LIBRARY=") + OXA_FAKE_FTD2XX,
                           "OXA_FAKE_FTD2XX_DEVICES=FP0042|Fast photometer|" + photometer->server.ptyPath()};
        }
        document = plugintest::document(items);
        point = 2;  // forwardMean: waits for the next 125 samples
    }
    dir.write("document.xml", document);
    // This toolchain's leak checker cannot read the dynamic thread-local
    // storage of a thread still running at exit (its tracer crashes, with
    // any library that has thread-local data); these hosts end with such
    // threads on purpose, so the leak check leaves thread-local storage out.
    environment.push_back("LSAN_OPTIONS=use_tls=0");
    return runProcess({OXA_THREADED_HOST, plugin, dir.path() + "/document.xml", std::to_string(point), c.ending,
                       std::to_string(delayUs)},
                      "", dir.path(), 60000, oxtest::filledFreesEnvironment(environment));
}

class ThreadedEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ThreadedEnding, ExitsCleanlyWhereverTheCallsAre) {
    for (long delayUs : delays) {
        const ProcessResult r = runHost(GetParam(), delayUs);
        ASSERT_EQ(r.exitCode, 0) << "end after " << delayUs << " us: " << describe(r);
        ASSERT_NE(r.out.find("threaded host: configured\n"), std::string::npos) << describe(r);
    }
}

// The reader threads of the plug-in leave the host's signals to the host.
class ReaderThreads : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ReaderThreads, LeaveTheHostsSignalsToTheHost) {
    const ProcessResult r = runHost(GetParam(), 0);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(
        hostendings::linesInOrder(r.out, {"threaded host: configured", "signals held for the host", "handled 3"}))
        << describe(r);
}

INSTANTIATE_TEST_SUITE_P(Links, ReaderThreads,
                         ::testing::Values(EndingCase{"tcp", Line::photometerTcp, "signals"},
                                           EndingCase{"pty", Line::photometerPty, "signals"},
                                           EndingCase{"usb", Line::photometerUsb, "signals"}),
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

}  // namespace
