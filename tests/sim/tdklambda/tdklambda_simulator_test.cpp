// The simulated TDK-Lambda supply: addressing, its replies, reset, line
// endings, and the program a person runs.
#include "tests/sim/tdklambda/tdklambda_simulator.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/sim_program.h"

using sim::TdkLambdaSimulator;

namespace {

// Joins the bytes of every step of the reply, so the result is the whole text the supply sends,
// empty when it stays silent.
std::string ask(TdkLambdaSimulator& sim, const std::string& request) {
    std::string text;
    for (const auto& step : sim.handle(request)) text += step.bytes;
    return text;
}

}  // namespace

TEST(TdkLambdaSimulator, SilentUntilAddressedThenAnswers) {
    TdkLambdaSimulator sim;
    // A 10 ohm load lets the current limit bite: 12.5 V draws 1.25 A, and cutting the limit to 0.5
    // A brings the output down to 5 V.
    sim.setLoad(10.0);
    // clang-format off
    const std::pair<std::string, std::string> conversation[] = {
        {"OUT?", ""},
        {"ADR 5", ""},
        {"OUT?", ""},
        {"ADR 6", "OK\r"},
        {"OUT?", "OFF\r"},
        {"OUT 1", "OK\r"},
        {"OUT?", "ON\r"},
        {"PV 12.5", "OK\r"},
        {"PV?", "12.500\r"},
        {"MV?", "12.500\r"},
        {"MC?", "1.250\r"},
        {"PC 0.5", "OK\r"},  // 0.5 A into 10 ohms: 5 V
        {"MV?", "5.000\r"},
        {"PV 99", "E01\r"},
        {"PV abc", "C03\r"},
        {"FLD ON", "OK\r"},
        {"FLD?", "ON\r"},
        {"XYZ?", "C01\r"},
        {"RST", "OK\r"},
        {"OUT?", "OFF\r"},
        {"FLD?", "OFF\r"},
        {"PV?", "0.000\r"},
        {"ADR 7", ""},
        {"OUT?", ""},
    };
    // clang-format on
    for (const auto& [request, reply] : conversation) EXPECT_EQ(ask(sim, request), reply) << request;
}

TEST(TdkLambdaSimulator, RefusalsAndLineEndings) {
    TdkLambdaSimulator sim(12);
    EXPECT_EQ(ask(sim, "ADR 12"), "OK\r");
    // One refusal: the first "PV 1" gets E01 and leaves the programme unchanged, so the second is
    // accepted and "PV?" then reads 1.000.
    sim.refuseCommands(1);
    EXPECT_EQ(ask(sim, "PV 1"), "E01\r");
    EXPECT_EQ(ask(sim, "PV 1"), "OK\r");
    sim.endRepliesWithLineFeed(true);
    EXPECT_EQ(ask(sim, "PV?"), "1.000\r\n");
    // A request that starts with the line feed left over from a CR LF pair is still parsed, and
    // still answered with CR LF.
    EXPECT_EQ(ask(sim, "\nPV?"), "1.000\r\n") << "the line feed of a CR LF request";
}

TEST(TdkLambdaSimulatorProgram, ServesOnItsPseudoTerminalUntilStopped) {
    // Runs the built program as its own process, which prints its pseudo-terminal path into
    // program.path. With --crlf every reply ends in CR LF, so askDevice reads up to the line feed.
    oxtest::SimulatorProgram program =
        oxtest::startSimulator(OXA_SIM_TDKLAMBDA_PROGRAM, {"--address", "3", "--output-on", "--crlf"});
    ASSERT_FALSE(program.path.empty()) << "the program printed no path";
    EXPECT_EQ(oxtest::askDevice(program.path, "ADR 3\r", '\n'), "OK\r\n");
    EXPECT_EQ(oxtest::askDevice(program.path, "OUT?\r", '\n'), "ON\r\n");
    EXPECT_EQ(oxtest::stopSimulator(program), 0);
}
