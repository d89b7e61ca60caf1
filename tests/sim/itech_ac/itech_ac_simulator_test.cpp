// The simulated AC supply: its SCPI state machine, how its measurement follows
// the programme, and the program a person runs.
#include "tests/sim/itech_ac/itech_ac_simulator.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_port.h"
#include "tests/support/sim_program.h"

using sim::ItechAcSimulator;
using namespace std::chrono_literals;

namespace {

// The reply text to one request ("" for no reply at all).
std::string ask(ItechAcSimulator& sim, const std::string& request) {
    // Joins the bytes of every step of the reply and drops their delays, so a silent simulator and
    // an accepted command both give "".
    std::string text;
    for (const auto& step : sim.handle(request)) text += step.bytes;
    return text;
}

// std::stod throws when the reply is empty, so a missing answer fails the test rather than reading
// as zero.
double measured(ItechAcSimulator& sim) {
    return std::stod(ask(sim, "MEASURE:SCALAR:VOLTAGE:AC?"));
}

}  // namespace

// The expected readings match a 50 ohm load with a factor of 0.5: 230.5 V / 50 = 4.610 A, 230.5 V
// × 4.610 A = 1062.605 VA, and half of that is 531.3025 W, shown with three decimals as 531.303.
TEST(ItechAcSimulator, AnswersAndKeepsItsSettings) {
    ItechAcSimulator sim;
    sim.setLoad(50.0, 0.5);
    // Each request is paired with its exact reply, newline included; commands answer nothing.
    // Switching the output off at the end is what brings the measured voltage back to 0.000.
    const std::pair<std::string, std::string> conversation[] = {
        {"OUTPUT:STATE?", "0\n"},
        {"OUTPUT:STATE 1", ""},
        {"OUTPUT:STATE?", "1\n"},
        {"SOURCE:VOLTAGE 230.5", ""},
        {"SOURCE:VOLTAGE?", "230.500\n"},
        {"MEASURE:SCALAR:VOLTAGE:AC?", "230.500\n"},
        {"MEASURE:SCALAR:CURRENT:AC?", "4.610\n"},
        {"MEASURE:SCALAR:POWER:AC:APPARENT?", "1062.605\n"},
        {"MEASURE:SCALAR:POWER:AC:REAL?", "531.303\n"},
        {"MEASURE:SCALAR:POWER:AC:PFACTOR?", "0.500\n"},
        {"SOURCE:FREQUENCY:IMMEDIATE 60", ""},
        {"MEASURE:SCALAR:FREQUENCY?", "60.000\n"},
        {"SOURCE:PHASE:START 90", ""},
        {"SOURCE:PHASE:START?", "90.000\n"},
        {"CONFIG:DIMMER:MODE TRAIL", ""},
        {"CONFIG:DIMMER:MODE?", "TRAIL\n"},
        {"SOURCE:DIMMER:PHASE 45", ""},
        {"SOURCE:DIMMER:PHASE?", "45.000\n"},
        {"SYSTEM:REMOTE ", ""},
        {"OUTPUT:STATE 0", ""},
        {"MEASURE:SCALAR:VOLTAGE:AC?", "0.000\n"},
        {"SYSTEM:ERROR?", "0,\"No error\"\n"},
    };
    // Streaming the request into the failure message names the step that went wrong.
    for (const auto& [request, reply] : conversation) EXPECT_EQ(ask(sim, request), reply) << request;
    // The snapshot is taken only after the whole conversation, so it shows the settings that the
    // commands left behind.
    auto state = sim.state();
    EXPECT_TRUE(state.remote);
    EXPECT_FALSE(state.output);
    EXPECT_EQ(state.dimmerMode, ItechAcSimulator::DimmerMode::trail);
    // Switching to words changes only how the state is printed; the output is still off, so the
    // reply is "OFF" rather than "0".
    sim.answerStateInWords(true);
    EXPECT_EQ(ask(sim, "OUTPUT:STATE?"), "OFF\n");
}

// Covers short forms, requests chained with ';', a leading ':' that goes back to the root, and
// unit suffixes: "230500 mV" is 230.5 V. The replies to one chained request come back joined by
// ';' on a single line.
TEST(ItechAcSimulator, HeadersInShortFormsWithOptionalNodesAndUnits) {
    ItechAcSimulator sim;
    const std::pair<std::string, std::string> conversation[] = {
        {"OUTP ON;:VOLT 230500 mV;:FREQ 60;:CONFIG:DIMM:MODE LEAD", ""},
        {"MEAS:VOLT:AC?;:MEAS:SCAL:FREQ?;:VOLT?;:CONFIG:DIMMER:MODE?", "230.500;60.000;230.500;LEAD\n"},
        {"*RST;:OUTP?;:VOLT:LEV:IMM:AMPL?", "0;0.000\n"},
        {"SYSTEM:ERROR?", "0,\"No error\"\n"},
    };
    // In the last request, *RST turns the output off and the voltage to 0 before the queries that
    // follow it.
    for (const auto& [request, reply] : conversation) EXPECT_EQ(ask(sim, request), reply) << request;
    // *RST also takes the dimmer from LEAD back to off.
    EXPECT_EQ(sim.state().dimmerMode, ItechAcSimulator::DimmerMode::off);
}

// Errors come back from the queue in the order they were raised, with the one pushed by hand last,
// and then "No error" once the queue is empty.
TEST(ItechAcSimulator, ErrorQueue) {
    ItechAcSimulator sim;
    EXPECT_EQ(ask(sim, "SOURCE:VOLTAGE 999"), "");
    EXPECT_EQ(ask(sim, "SOURCE:VOLTAGE abc"), "");
    EXPECT_EQ(ask(sim, "CONFIG:DIMMER:MODE SIDEWAYS"), "");
    EXPECT_EQ(ask(sim, "NO:SUCH:THING?"), "");
    sim.pushError(-310, "System error");
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "-222,\"Data out of range\"\n");
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "-224,\"Illegal parameter value\"\n");
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "-224,\"Illegal parameter value\"\n");
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "-113,\"Undefined header\"\n");
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "-310,\"System error\"\n");
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "0,\"No error\"\n");
    // None of the three refused values reached the programme.
    EXPECT_EQ(sim.state().programmedVoltage, 0.0) << "rejected settings change nothing";

    // Twenty errors are pushed but only 16 stay queued, so the queue has a limit of 16.
    for (int i = 0; i < 20; ++i) sim.pushError(-100, "Command error");
    EXPECT_EQ(sim.state().queuedErrors, 16u);
    // SYSTEM:CLEAR empties the whole queue at once.
    EXPECT_EQ(ask(sim, "SYSTEM:CLEAR"), "");
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "0,\"No error\"\n");

    sim.floodErrors(2);
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "-100,\"Command error\"\n");
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "-100,\"Command error\"\n");
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "0,\"No error\"\n");

    // The first SYSTEM:REMOTE is refused with a settings conflict and leaves the supply local; the
    // second one is accepted.
    sim.refuseRemote(1);
    ask(sim, "SYSTEM:REMOTE ");
    EXPECT_FALSE(sim.state().remote);
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "-221,\"Settings conflict\"\n");
    ask(sim, "SYSTEM:REMOTE ");
    EXPECT_TRUE(sim.state().remote);

    // Only the first command is rejected, so 10 V never takes effect and 20 V does, with a -221
    // left in the queue.
    sim.rejectCommands(1);
    ask(sim, "SOURCE:VOLTAGE 10");
    ask(sim, "SOURCE:VOLTAGE 20");
    EXPECT_EQ(sim.state().programmedVoltage, 20.0);
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "-221,\"Settings conflict\"\n");
}

// A silent simulator returns an empty reply and ignores commands. A reply delay is carried on the
// reply step for the peer to wait out, rather than slept inside handle.
TEST(ItechAcSimulator, SilenceAndDelay) {
    ItechAcSimulator sim;
    sim.setSilent(true);
    EXPECT_TRUE(sim.handle("OUTPUT:STATE?").empty());
    ask(sim, "OUTPUT:STATE 1");
    EXPECT_FALSE(sim.state().output) << "a dead line does nothing";
    sim.setSilent(false);
    sim.setReplyDelay(250ms);
    auto reply = sim.handle("OUTPUT:STATE?");
    // ASSERT stops the test here, so reply[0] is never read from an empty reply.
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].delay, 250ms);
}

// Before ramp() is called the measurement tracks the programme at once, which is why 100 V reads
// back straight away.
TEST(ItechAcSimulator, MeasurementFollowsTheProgramme) {
    ItechAcSimulator sim;
    sim.setOutput(true);
    ask(sim, "SOURCE:VOLTAGE 100");
    EXPECT_DOUBLE_EQ(measured(sim), 100.0);

    sim.ramp(200.0);  // 200 V/s: 100 V -> 150 V in 0.25 s
    // No more than the ramp allows for the time that really passed (a loaded
    // machine may take longer between two lines, never less).
    const auto ordered = std::chrono::steady_clock::now();
    // Because the clock starts before the 150 V command is sent, the elapsed time is overstated,
    // which only loosens the bound. The 0.0005 covers rounding to three decimals.
    auto rampLimit = [&] {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - ordered).count();
        return std::min(150.0, 100.0 + 200.0 * elapsed) + 0.0005;  // replies carry three decimals
    };
    ask(sim, "SOURCE:VOLTAGE 150");
    const double early = measured(sim);
    EXPECT_LE(early, rampLimit());
    std::this_thread::sleep_for(100ms);
    // After at least 100 ms the ramp has reached at least 100 + 200 × 0.1 = 120 V, which leaves
    // margin above 110.
    double midway = measured(sim);
    EXPECT_GT(midway, 110.0);
    EXPECT_LE(midway, rampLimit());
    std::this_thread::sleep_for(250ms);
    // After at least 350 ms, longer than the 0.25 s the ramp needs, the reading has settled on
    // 150.
    EXPECT_DOUBLE_EQ(measured(sim), 150.0);

    // A stuck output reads 42 whatever is programmed afterwards.
    sim.stickAt(42.0);
    ask(sim, "SOURCE:VOLTAGE 200");
    EXPECT_DOUBLE_EQ(measured(sim), 42.0);

    // Successive readings alternate around the programme. A difference of 1.0 and a mean of 200
    // fix them at 199.5 and 200.5.
    sim.oscillate(0.5);
    double first = measured(sim), second = measured(sim), third = measured(sim);
    EXPECT_DOUBLE_EQ(std::abs(first - second), 1.0);
    EXPECT_DOUBLE_EQ(first, third);
    EXPECT_DOUBLE_EQ((first + second) / 2, 200.0);

    sim.trackInstantly();
    EXPECT_DOUBLE_EQ(measured(sim), 200.0);
}

// Starts the built program named by OXA_SIM_ITECH_AC_PROGRAM with the given arguments.
oxtest::SimulatorProgram startSimulator(const std::vector<std::string>& arguments) {
    return oxtest::startSimulator(OXA_SIM_ITECH_AC_PROGRAM, arguments);
}

TEST(ItechAcSimulatorProgram, ServesOnItsPseudoTerminalUntilStopped) {
    namespace fs = std::filesystem;
    // Putting the process id in the directory name keeps concurrent test processes from sharing
    // the COM9 link.
    fs::path dir = fs::temp_directory_path() / ("oxa-sim-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string link = (dir / "COM9").string();

    oxtest::SimulatorProgram program = startSimulator({"--link", link, "--output-on"});
    ASSERT_FALSE(program.path.empty()) << "the program printed no path";
    EXPECT_EQ(fs::read_symlink(link).string(), program.path);

    // With OXA_PORT_DIR set to the directory, the port name "COM9" resolves to the symlink the
    // program made there.
    setenv("OXA_PORT_DIR", dir.c_str(), 1);
    std::error_code error;
    int fd = platform::openSerialPort("COM9", error);
    ASSERT_GE(fd, 0) << error.message();
    // 14 is the length of "OUTPUT:STATE?\n".
    ASSERT_EQ(write(fd, "OUTPUT:STATE?\n", 14), 14);
    std::string reply;
    char c;
    pollfd q{fd, POLLIN, 0};
    while (reply.find('\n') == std::string::npos && poll(&q, 1, 5000) > 0 && read(fd, &c, 1) == 1) reply += c;
    // The program was started with --output-on, so the state reads "1".
    EXPECT_EQ(reply, "1\n");
    platform::closeSerialPort(fd);

    // Exit code 0 means the program stopped cleanly; it also removes its link on the way out.
    EXPECT_EQ(oxtest::stopSimulator(program), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link goes with the program";
    fs::remove_all(dir);
}

TEST(ItechAcSimulatorProgram, StopsCleanlyWhileBusyAnswering) {
    // Stopped while its peer's thread is answering a flood of requests: what
    // that thread uses must outlive it (the sanitizer builds abort on a use
    // after the end of its lifetime, which shows as an abnormal exit).
    for (int round = 0; round < 5; ++round) {
        // SCOPED_TRACE labels any failure with its round; five rounds give the stop more chances
        // to land mid-answer.
        SCOPED_TRACE(round);
        oxtest::SimulatorProgram program = startSimulator({"--output-on"});
        const std::string path = program.path;
        ASSERT_FALSE(path.empty()) << "the program printed no path";

        std::error_code error;
        const int fd = platform::openSerialPort(path, error);
        ASSERT_GE(fd, 0) << error.message();
        std::atomic<bool> stop{false};
        std::atomic<int> answered{0};
        // Each pass writes 32 requests, drains whatever has been answered, and polls for up to 10
        // ms, so traffic keeps flowing until stop is set.
        std::thread flood([&] {
            std::string burst;
            // Requests that change the error queue keep the simulator's heap
            // memory in use.
            for (int i = 0; i < 16; ++i) burst += "NO:SUCH:HEADER?\nSYSTEM:ERROR?\n";
            char sink[4096];
            while (!stop) {
                (void)!write(fd, burst.data(), burst.size());
                ssize_t n;
                while ((n = read(fd, sink, sizeof sink)) > 0) answered += static_cast<int>(n);
                pollfd q{fd, POLLIN | POLLOUT, 0};
                poll(&q, 1, 10);
            }
        });
        // Waits until 1000 bytes have come back, or for 5 s, so the stop arrives while the program
        // is busy.
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (answered < 1000 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
        // The program is stopped before the flood thread is, so the stop happens in the middle of
        // the traffic.
        const int exitCode = oxtest::stopSimulator(program);
        stop = true;
        flood.join();
        // The port is closed only after the thread has joined, so the thread never uses a closed
        // descriptor.
        platform::closeSerialPort(fd);
        EXPECT_EQ(exitCode, 0);
    }
}
