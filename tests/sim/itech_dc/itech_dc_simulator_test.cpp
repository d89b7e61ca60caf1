// The simulated DC supply: its channels, its series, how its output is
// limited by the programmed current, and the program a person runs.
#include "tests/sim/itech_dc/itech_dc_simulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "tests/support/sim_program.h"

using sim::ItechDcSimulator;

namespace {

// Joins every reply step's bytes and drops the delays; commands and silence give "".
std::string ask(ItechDcSimulator& sim, const std::string& request) {
    std::string text;
    for (const auto& step : sim.handle(request)) text += step.bytes;
    return text;
}

}  // namespace

// The 10 ohm load sets the numbers: 12.5 V draws 1.25 A, and a 0.5 A limit pulls the output down
// to 0.5 × 10 = 5 V. Channel 3 keeps its own settings, and channel 1 still has them when it is
// selected again.
TEST(ItechDcSimulator, ThreeChannelsEachWithItsOwnOutput) {
    ItechDcSimulator sim;
    sim.setLoad(10.0);
    const std::pair<std::string, std::string> conversation[] = {
        {"*IDN?", "ITECH Ltd.,IT6322,SIM6300001,1.14-1.07\n"},
        {"INSTRUMENT:NSELECT?", "1\n"},
        {"OUTPUT:STATE 1", ""},
        {"SOURCE:VOLTAGE 12.5", ""},
        {"MEASURE:SCALAR:VOLTAGE:DC?", "12.500\n"},
        {"MEASURE:SCALAR:CURRENT:DC?", "1.250\n"},
        {"SOURCE:CURRENT 0.5", ""},  // 0.5 A into 10 ohms: the output drops to 5 V
        {"MEASURE:SCALAR:VOLTAGE:DC?", "5.000\n"},
        {"MEASURE:SCALAR:CURRENT:DC?", "0.500\n"},
        {"INSTRUMENT:NSELECT 3", ""},
        {"INSTRUMENT:NSELECT?", "3\n"},
        {"OUTPUT:STATE?", "0\n"},
        {"MEASURE:SCALAR:VOLTAGE:DC?", "0.000\n"},
        {"SOURCE:VOLTAGE?", "0.000\n"},
        {"INSTRUMENT:NSELECT 1", ""},
        {"SOURCE:CURRENT?", "0.500\n"},
        {"OUTPUT:STATE?", "1\n"},
        {"SYSTEM:ERROR?", "0,\"No error\"\n"},
    };
    for (const auto& [request, reply] : conversation) EXPECT_EQ(ask(sim, request), reply) << request;
}

// On channel 2, 5 V with a 200 mA limit into 10 ohms regulates to 0.2 × 10 = 2 V. *RST then turns
// the output off, selects channel 1 and zeroes the voltage.
TEST(ItechDcSimulator, HeadersInShortFormsWithOptionalNodesAndUnits) {
    ItechDcSimulator sim;
    sim.setLoad(10.0);
    const std::pair<std::string, std::string> conversation[] = {
        {"INST:NSEL 2;:VOLT 5 V;CURR 200 mA;:OUTP ON", ""},
        {"MEAS:VOLT?;CURR?", "2.000;0.200\n"},
        {"MEASURE:SCALAR:VOLTAGE:DC?;:INSTRUMENT:NSELECT?", "2.000;2\n"},
        {"*RST;:OUTP:STAT?;:INST:NSEL?;:SOUR:VOLT?", "0;1;0.000\n"},
        {"SYSTEM:ERROR?", "0,\"No error\"\n"},
        {"SOUR:VOLT 5 A", ""},
        {"SYST:ERR?", "-131,\"Invalid suffix\"\n"},
    };
    for (const auto& [request, reply] : conversation) EXPECT_EQ(ask(sim, request), reply) << request;
    // channel[1] is channel 2, whose 5 V was cleared by *RST even though channel 1 was selected.
    EXPECT_EQ(sim.state().channel[1].programmedVoltage, 0.0) << "*RST: every channel as at power-on";
}

// Each refused value queues an error and leaves channel 1 selected; this includes a missing
// argument and "nan".
TEST(ItechDcSimulator, ChannelsOutsideOneToThreeAreRefused) {
    ItechDcSimulator sim;
    for (const char* request : {"INSTRUMENT:NSELECT 0", "INSTRUMENT:NSELECT 4", "INSTRUMENT:NSELECT 2.5",
                                "INSTRUMENT:NSELECT nan", "INSTRUMENT:NSELECT"}) {
        EXPECT_EQ(ask(sim, request), "") << request;
        EXPECT_NE(ask(sim, "SYSTEM:ERROR?"), "0,\"No error\"\n") << request;
        EXPECT_EQ(sim.state().selected, 1) << request;
    }
}

TEST(ItechDcSimulator, SeriesAndIdentification) {
    // Without channel selection, both the NSELECT query and the command are undefined headers, so
    // two -113 errors are queued.
    ItechDcSimulator sim(ItechDcSimulator::Series::it6700);
    EXPECT_NE(ask(sim, "*IDN?").find("IT67"), std::string::npos);
    EXPECT_EQ(ask(sim, "INSTRUMENT:NSELECT?"), "") << "no channels in the IT6700 series";
    EXPECT_EQ(ask(sim, "INSTRUMENT:NSELECT 2"), "");
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "-113,\"Undefined header\"\n");
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "-113,\"Undefined header\"\n");

    // Switching the series at run time changes what "*IDN?" answers.
    sim.setSeries(ItechDcSimulator::Series::unidentified);
    EXPECT_EQ(ask(sim, "*IDN?"), "");
    EXPECT_EQ(ask(sim, "SYSTEM:ERROR?"), "-113,\"Undefined header\"\n");
    sim.setSeries(ItechDcSimulator::Series::it6300);
    EXPECT_EQ(ask(sim, "*IDN?").find("IT67"), std::string::npos);
}

TEST(ItechDcSimulatorProgram, ServesOnItsPseudoTerminalUntilStopped) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("oxa-sim-dc-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string link = (dir / "COM4").string();
    // "--series 6700" is passed through the program's own argument parsing, and the device is
    // reached through the link.
    oxtest::SimulatorProgram program =
        oxtest::startSimulator(OXA_SIM_ITECH_DC_PROGRAM, {"--link", link, "--series", "6700", "--output-on"});
    ASSERT_FALSE(program.path.empty()) << "the program printed no path";
    EXPECT_EQ(fs::read_symlink(link).string(), program.path);
    EXPECT_EQ(oxtest::askDevice(link, "OUTPUT:STATE?\n"), "1\n");
    EXPECT_NE(oxtest::askDevice(link, "*IDN?\n").find("IT67"), std::string::npos);
    EXPECT_EQ(oxtest::stopSimulator(program), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    fs::remove_all(dir);
}
