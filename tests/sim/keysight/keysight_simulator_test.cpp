// The simulated Keysight instruments on their own, and their programs each
// driving a plug-in once through our own VISA library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/sim/keysight/e364xa_simulator.h"
#include "tests/sim/keysight/m34460a_simulator.h"
#include "tests/support/plugin.h"
#include "tests/support/sim_program.h"

namespace {

// The bytes of a reply, all steps joined.
std::string text(const testsupport::Reply& reply) {
    std::string bytes;
    for (const auto& step : reply) bytes += step.bytes;
    return bytes;
}

struct Line {
    std::string request;
    std::string reply;
};

void converse(sim::KeysightSimulator& instrument, const std::vector<Line>& lines) {
    for (const Line& l : lines) EXPECT_EQ(text(instrument.answer(l.request)), l.reply) << l.request;
}

}  // namespace

TEST(KeysightSimulators, SupplySettingsStorageAndErrors) {
    sim::E364xaSimulator supply;
    converse(supply, {
                         {"*IDN?", "Keysight Technologies,E3646A,0,2.4-5.0-1.0\n"},
                         {"INSTrument:SELect?", "OUTP1\n"},
                         {"INSTrument:SELect OUTPUT2", ""},
                         {"INSTrument:SELect?", "OUTP2\n"},
                         {"SOURce:VOLTage:LEVel:IMMediate:AMPLitude 12.5", ""},
                         {"SOURce:VOLTage:LEVel:IMMediate:AMPLitude?", "+1.25000000E+01\n"},
                         {"MEASURE:VOLTage?", "+0.00000000E+00\n"},
                         {"OUTPUT:STATE 1", ""},
                         {"MEASURE:VOLTage?", "+1.25000000E+01\n"},
                         {"*SAV 3 ", ""},
                         {"SOURce:VOLTage:LEVel:IMMediate:AMPLitude 3", ""},
                         {"*RCL 3 ", ""},
                         {"SOURce:VOLTage:LEVel:IMMediate:AMPLitude?", "+1.25000000E+01\n"},
                         {"SYSTEM:ERROR?", "0,\"No error\"\n"},
                         {"*SAV 6", ""},
                         {"*RCL 0", ""},
                         {"SOURce:VOLTage:LEVel:IMMediate:AMPLitude 26", ""},
                         {"VOLT?", ""},
                         {"SYSTEM:ERROR?", "-222,\"Data out of range\"\n"},
                         {"SYSTEM:ERROR?", "-222,\"Data out of range\"\n"},
                         {"SYSTEM:ERROR?", "-222,\"Data out of range\"\n"},
                         {"SYSTEM:ERROR?", "-113,\"Undefined header\"\n"},
                         {"SYSTEM:ERROR?", "0,\"No error\"\n"},
                     });
    supply.setReplyLength(1024);
    const std::string reply = text(supply.answer("INSTrument:SELect?"));
    EXPECT_EQ(reply.size(), 1024u);
    EXPECT_EQ(reply.substr(1018), "OUTP2\n");
    EXPECT_EQ(text(supply.answer("SYSTEM:ERROR?")), "0,\"No error\"\n") << "the error query keeps its length";
    supply.setReplyLength(0);
    supply.setEndlessReply(true);
    const std::string endless = text(supply.answer("MEASURE:VOLTage?"));
    EXPECT_EQ(endless.size(), sim::KeysightSimulator::endlessBytes);
    EXPECT_EQ(endless.find('\n'), std::string::npos);
    supply.setEndlessReply(false);
    supply.floodErrors(-1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(text(supply.answer("SYSTEM:ERROR?")), "-100,\"Command error\"\n");
    supply.floodErrors(0);
    supply.setSilent(true);
    EXPECT_TRUE(supply.answer("*IDN?").empty());
}

TEST(KeysightSimulators, MeterReadingsBeeperAndStorage) {
    sim::M34460aSimulator meter;
    meter.setReading(sim::M34460aSimulator::Quantity::frequency, 1000.0);
    converse(meter, {
                        {"MEASure:FREQuency?", "+1.00000000E+03\n"},
                        {"MEASure:VOLTage:DC?", "+5.00000000E+00\n"},
                        {"MEASure:CAPacitance?", "+1.00000000E-06\n"},
                        {"SYSTEM:BEEPER:STATE?", "1\n"},
                        {"SYSTEM:BEEPER:STATE 0", ""},
                        {"*SAV 2 ", ""},
                        {"SYSTEM:BEEPER:STATE 1", ""},
                        {"*RCL 2", ""},
                        {"SYSTEM:BEEPER:STATE?", "0\n"},
                        {" 5", ""},
                        {"SYSTEM:ERROR?", "-113,\"Undefined header\"\n"},
                        {"SYSTEM:ERROR?", "0,\"No error\"\n"},
                    });
}

TEST(KeysightSimulatorPrograms, EachDrivesItsPlugInOnce) {
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        const char* plugin;
        int point;  // a measurement
        double expected;
    };
    for (const Case& c : {Case{OXA_SIM_E364XA_PROGRAM, {"--tcp", "0"}, OXA_E364XA_PLUGIN, 4, 0.0},
                          Case{OXA_SIM_34460A_PROGRAM, {"--pty"}, OXA_M34460A_PLUGIN, 5, 1000.0}}) {
        oxtest::ScratchDir dir;
        oxtest::SimulatorProgram program = oxtest::startSimulator(c.program, c.arguments);
        ASSERT_NE(program.pid, 0) << c.program;
        ASSERT_FALSE(program.path.empty()) << c.program;
        const std::string resource =
            program.path.rfind("TCPIP", 0) == 0 ? program.path : "ASRL" + program.path + "::INSTR";
        setenv("OXA_VISA_LIBRARY", "builtin", 1);
        setenv("OXA_VISA_RESOURCES", resource.c_str(), 1);
        {
            oxtest::OutputCapture quiet(1);
            oxtest::Plugin plugin(c.plugin);
            std::string error;
            EXPECT_EQ(plugin.setConfig("<oxautomation><device><configuration><item name=\"visa\">" + resource +
                                           "</item></configuration></device></oxautomation>",
                                       &error),
                      0)
                << c.program << ": " << error;
            double value = -1.0;
            EXPECT_EQ(plugin.getValue(c.point, value, &error), 0) << c.program << ": " << error;
            EXPECT_EQ(value, c.expected) << c.program;
        }
        EXPECT_EQ(oxtest::stopSimulator(program), 0) << c.program;
    }
}
