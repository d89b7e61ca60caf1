// The simulated power meter: its readings in both query forms, the harmonic
// arrays, the faults it plays, and the program a person runs, driven by the
// 9120 plug-in.
#include "tests/sim/itech_pm/itech_pm_simulator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "include/oxautomation.h"
#include "tests/support/plugin.h"
#include "tests/support/sim_program.h"

using sim::ItechPmSimulator;
using namespace std::chrono_literals;

namespace {

// The reply text to one request ("" for no reply at all).
std::string ask(ItechPmSimulator& sim, const std::string& request) {
    // Joins the bytes of every step and drops their delays, so a stray line or an overlong reply
    // reads as one string.
    std::string text;
    for (const auto& step : sim.handle(request)) text += step.bytes;
    return text;
}

}  // namespace

// Readings are set in long keywords and asked in short ones, or the other way round; FREQ:VOLT and
// POWER:APPARENT answer with their unset readings, 50 and 460.
TEST(ItechPmSimulator, ReadingsInBothFormsAndBothKeywordLengths) {
    ItechPmSimulator sim;
    sim.setReading("VOLTAGE:RMS", 230.25);
    sim.setReading("HARM:CURR:THAR", 0.05);
    const std::pair<std::string, std::string> conversation[] = {
        {"FETCH:SCALAR:VOLTAGE:RMS?", "230.25\n"},
        {"MEASURE:SCALAR:VOLT:RMS?", "230.25\n"},
        {"fetch:scalar:harm:curr:thar?", "0.05\n"},
        {"MEASURE:SCALAR:FREQ:VOLT?", "50\n"},
        {"FETCH:SCALAR:POWER:APPARENT?", "460\n"},
        {"SYSTEM:ERROR?", "0,\"No error\"\n"},
        {"FETCH:SCALAR:NO:SUCH?", ""},  // unknown: an error instead of a reply
        {"MEASURE:VOLT:RMS?", ""},
        {"SYSTEM:ERROR?", "-113,\"Undefined header\"\n"},
        {"SYSTEM:ERROR?", "-113,\"Undefined header\"\n"},
        {"SYSTEM:ERROR?", "0,\"No error\"\n"},
        {"*IDN?", "ITECH Ltd.,IT9121,SIM0000001,1.00-1.00\n"},
    };
    for (const auto& [request, reply] : conversation) EXPECT_EQ(ask(sim, request), reply) << request;
    // Three FETCH and two MEASURE queries above name known measurements; neither the unknown
    // header nor the one without SCALAR is counted.
    EXPECT_EQ(sim.state().fetches, 3);
    EXPECT_EQ(sim.state().measures, 2);

    // Every measurement the meter knows has a reading.
    for (const auto& name : ItechPmSimulator::scalarMeasurements()) {
        // For each of the 35 headers, both forms must give the same text, at least one character
        // before a line feed.
        const std::string reply = ask(sim, "FETCH:SCALAR:" + name + "?");
        EXPECT_TRUE(reply.size() > 1 && reply.back() == '\n') << name;
        EXPECT_EQ(ask(sim, "MEASURE:SCALAR:" + name + "?"), reply) << name;
    }
    EXPECT_EQ(ItechPmSimulator::scalarMeasurements().size(), 35u);
    // None of the 70 queries in the loop queued an error.
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "0,\"No error\"\n");
}

TEST(ItechPmSimulator, HeadersJoinedAndShortened) {
    ItechPmSimulator sim;
    // RMN? continues on the path of VOLT:RMS, and after ";:" a header starts from the root again;
    // CURR:RMS? after VOLT:RMS? is looked up under VOLT, is undefined, and so only 230 comes back.
    const std::pair<std::string, std::string> conversation[] = {
        {"FETC:SCAL:VOLT:RMS?;RMN?", "230;229.8\n"},
        {":MEAS:SCAL:POW:APP?;:FETCH:SCALAR:HARMONICS:CURRENT:THAR?", "460;0.042\n"},
        {"FETC:SCAL:VOLT:RMS?;CURR:RMS?", "230\n"},
        {"SYSTEM:ERROR?", "-113,\"Undefined header\"\n"},
        {"*OPC?", "1\n"},
    };
    for (const auto& [request, reply] : conversation) EXPECT_EQ(ask(sim, request), reply) << request;
    // There are four fetches: two in the first line, the harmonic one in the second and VOLT:RMS
    // in the third.
    EXPECT_EQ(sim.state().fetches, 4);
    EXPECT_EQ(sim.state().measures, 1);
}

TEST(ItechPmSimulator, HarmonicArrays) {
    ItechPmSimulator sim;
    ASSERT_EQ(ItechPmSimulator::harmonicArrays().size(), 12u);
    for (const auto& name : ItechPmSimulator::harmonicArrays()) {
        const std::string reply = ask(sim, "FETCH:SCALAR:" + name + "?");
        EXPECT_EQ(std::count(reply.begin(), reply.end(), ','), 50) << name << ": 51 numbers by default";
    }
    // Numbers are written without trailing zeros, so 230.0 comes back as 230.
    sim.setArray("HARM:VOLT:AMPL", {230.0, 1.5, 0.25});
    EXPECT_EQ(ask(sim, "FETCH:SCALAR:HARM:VOLTAGE:AMPL?"), "230,1.5,0.25\n");
    sim.setArrayText("HARM:POW:PHASE:UI", "1 2,x\n3");
    // Set text goes out as it is, its inner line feed included, and the reply adds one line feed
    // at the end.
    EXPECT_EQ(ask(sim, "MEASURE:SCALAR:HARM:POW:PHASE:UI?"), "1 2,x\n3\n");
}

TEST(ItechPmSimulator, RefusedClear) {
    ItechPmSimulator sim;
    sim.refuseClear(2);
    // A trailing blank still names the same command, and neither refused clear has a reply.
    EXPECT_EQ(ask(sim, "SYSTEM:CLEAR "), "");
    EXPECT_EQ(ask(sim, "SYSTEM:CLEAR"), "");
    EXPECT_EQ(sim.state().queuedErrors, 2u) << "each refusal queues an error";
    EXPECT_EQ(ask(sim, "SYSTEM:CLEAR"), "");
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "0,\"No error\"\n") << "the third clear empties the queue";

    // With -1 each of the five clears below is refused, and the error query then reads -221.
    sim.refuseClear(-1);
    for (int i = 0; i < 5; ++i) ask(sim, "SYSTEM:CLEAR");
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "-221,\"Settings conflict\"\n");
}

TEST(ItechPmSimulator, OverlongAndStrayLines) {
    ItechPmSimulator sim;
    sim.overflowReplies(1);
    // A command leaves the overflow count for the query after it.
    EXPECT_EQ(ask(sim, "SYSTEM:CLEAR"), "") << "commands have no reply to overflow";
    // The reply is 2100 digits, the default size, with no line feed.
    EXPECT_EQ(ask(sim, "FETCH:SCALAR:CURR:AC?"), std::string(2100, '9'));
    // The count of one is spent, so CURR:AC gives its usual reading again.
    EXPECT_EQ(ask(sim, "FETCH:SCALAR:CURR:AC?"), "2\n");

    sim.strayLineAfterNextReply("0.5", 30ms);
    const testsupport::Reply reply = sim.handle("FETCH:SCALAR:CURR:AC?");
    // The reply and the stray line arrive as two steps; the stray one carries the delay and gets a
    // line feed added.
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0].bytes, "2\n");
    EXPECT_EQ(reply[1].delay, 30ms);
    EXPECT_EQ(reply[1].bytes, "0.5\n");
    EXPECT_EQ(sim.handle("FETCH:SCALAR:CURR:AC?").size(), 1u) << "once";

    sim.setReplyDelay(40ms);
    EXPECT_EQ(sim.handle("FETCH:SCALAR:CURR:AC?")[0].delay, 40ms);
    sim.setSilent(true);
    EXPECT_TRUE(sim.handle("FETCH:SCALAR:CURR:AC?").empty());
}

TEST(ItechPmSimulatorProgram, ThePlugInReadsTheProgram) {
    namespace fs = std::filesystem;
    oxtest::ScratchDir dir;
    dir.makeDir("automation");
    dir.makeDir("ports");
    const std::string link = dir.path() + "/ports/COM4";
    // The program makes the link at ports/COM4 and prints the device path it points to.
    oxtest::SimulatorProgram program = oxtest::startSimulator(OXA_SIM_ITECH_PM_PROGRAM, {"--link", link});
    ASSERT_FALSE(program.path.empty()) << "the program printed no path";
    EXPECT_EQ(fs::read_symlink(link).string(), program.path);

    // With OXA_PORT_DIR set, the plug-in's port COM4 resolves through the link; the variable is
    // unset only after the plug-in's scope ends.
    setenv("OXA_PORT_DIR", (dir.path() + "/ports").c_str(), 1);
    {
        oxtest::OutputCapture out(1);
        oxtest::Plugin plugin(OXA_ITECH_PM_PLUGIN);
        std::string error;
        ASSERT_EQ(plugin.setConfig("<oxautomation><device><configuration><item name=\"port\">COM4</item>"
                                   "</configuration></device></oxautomation>",
                                   &error),
                  0)
            << error;
        double value = 0.0;
        ASSERT_EQ(plugin.getValue(12, value, &error), 0) << error;
        EXPECT_EQ(value, 230.0);
        ASSERT_EQ(plugin.getValue(33, value, &error), 0) << error;
        EXPECT_EQ(value, 229.9) << "the fundamental of the voltage harmonics";
        ASSERT_EQ(plugin.getValue(0, value, &error), 0) << error;
        EXPECT_EQ(value, 0.0);
        EXPECT_NE(out.take().find("COM Port ok\nConnection ready\n"), std::string::npos);
    }
    unsetenv("OXA_PORT_DIR");

    EXPECT_EQ(oxtest::stopSimulator(program), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link goes with the program";
}
