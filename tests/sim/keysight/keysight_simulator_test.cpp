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
    // Delays are dropped; only the bytes are compared.
    std::string bytes;
    for (const auto& step : reply) bytes += step.bytes;
    return bytes;
}

// One line of a conversation; an empty reply means the line gets no answer at all.
struct Line {
    std::string request;
    std::string reply;
};

// Lines go through answer(), so the reply faults apply, and any errors stay queued for a later
// line to read.
void converse(sim::KeysightSimulator& instrument, const std::vector<Line>& lines) {
    for (const Line& l : lines) EXPECT_EQ(text(instrument.answer(l.request)), l.reply) << l.request;
}

// The error query's replies, line feed included, as the exchanges expect them.
const std::string undefined = "-113,\"Undefined header\"\n";
const std::string outOfRange = "-222,\"Data out of range\"\n";
const std::string invalidSuffix = "-131,\"Invalid suffix\"\n";
const std::string illegal = "-224,\"Illegal parameter value\"\n";
const std::string missing = "-109,\"Missing parameter\"\n";

// A line, its reply, and what it left in the error queue (oldest first).
struct Exchange {
    std::string request;
    std::string reply;
    // Empty by default, which means the line must queue no error.
    std::vector<std::string> errors = {};
};

// Each line in turn; the error queue is read empty after each.
void exchange(sim::KeysightSimulator& instrument, const std::vector<Exchange>& exchanges) {
    // The reply is compared first and the queue is drained after it, so one line's errors never
    // turn up under the next line.
    for (const Exchange& e : exchanges) {
        EXPECT_EQ(text(instrument.answer(e.request)), e.reply) << e.request;
        std::vector<std::string> errors;
        // At most 20 reads, so a queue that never empties still ends the loop; the exact error
        // query is exempt from padding, so entries compare as written.
        for (int i = 0; i < 20; ++i) {
            const std::string entry = text(instrument.answer("SYSTEM:ERROR?"));
            if (entry == "0,\"No error\"\n") break;
            errors.push_back(entry);
        }
        EXPECT_EQ(errors, e.errors) << e.request;
    }
}

}  // namespace

TEST(KeysightSimulators, SupplySettingsStorageAndErrors) {
    sim::E364xaSimulator supply;
    // Output 2 is set to P20V and 12.5 V and measures 0 V until the switch is on; *SAV 6, *RCL 0
    // and 26 V each queue -222 and leave the level at 12.5 V, so three entries come back before
    // the queue is empty.
    converse(supply, {
                         {"*IDN?", "Keysight Technologies,E3646A,0,2.4-5.0-1.0\n"},
                         {"INSTrument:SELect?", "OUTP1\n"},
                         {"INSTrument:SELect OUTPUT2", ""},
                         {"INSTrument:SELect?", "OUTP2\n"},
                         {"SOURce:VOLTage:RANGe P20V", ""},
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
                         {"VOLT?", "+1.25000000E+01\n"},
                         {"SYSTEM:ERROR?", "-222,\"Data out of range\"\n"},
                         {"SYSTEM:ERROR?", "-222,\"Data out of range\"\n"},
                         {"SYSTEM:ERROR?", "-222,\"Data out of range\"\n"},
                         {"SYSTEM:ERROR?", "0,\"No error\"\n"},
                     });
    // With a length of 1024 the reply is 1018 blanks followed by OUTP2 and its line feed.
    supply.setReplyLength(1024);
    const std::string reply = text(supply.answer("INSTrument:SELect?"));
    EXPECT_EQ(reply.size(), 1024u);
    EXPECT_EQ(reply.substr(1018), "OUTP2\n");
    EXPECT_EQ(text(supply.answer("SYSTEM:ERROR?")), "0,\"No error\"\n") << "the error query keeps its length";
    supply.setReplyLength(0);
    supply.setEndlessReply(true);
    // All 2 MiB arrive without a single line feed.
    const std::string endless = text(supply.answer("MEASURE:VOLTage?"));
    EXPECT_EQ(endless.size(), sim::KeysightSimulator::endlessBytes);
    EXPECT_EQ(endless.find('\n'), std::string::npos);
    supply.setEndlessReply(false);
    // With -1 each of the three error queries reads -100; setting 0 stops the flood, so the
    // silence below is checked on its own.
    supply.floodErrors(-1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(text(supply.answer("SYSTEM:ERROR?")), "-100,\"Command error\"\n");
    supply.floodErrors(0);
    supply.setSilent(true);
    // A silent instrument sends no step at all, not even an empty line.
    EXPECT_TRUE(supply.answer("*IDN?").empty());
}

TEST(KeysightSimulators, HeadersAsTheInstrumentTakesThem) {
    // The supply starts in P8V, so 9000 mV (9 V) is out of range while 0.002 KA (2 A) is accepted.
    sim::E364xaSimulator supply;
    // VOLTA and SOURc are neither the short nor the long form, and RANG? and MEAS:DC:VOLT? leave
    // out a required node or swap two. After ';' a header continues from the path of the header
    // before, so VOLT? after OUTP:STAT is undefined while CURR? after SOUR:VOLT is found. *CLS
    // clears only the errors queued before it.
    exchange(supply, {
                         // Short and long forms, any case; neither is no header.
                         {"VOLT 5", ""},
                         {"VOLT?", "+5.00000000E+00\n"},
                         {"volt:lev:imm:ampl?", "+5.00000000E+00\n"},
                         {"SOURCE:VOLTAGE:LEVEL:IMMEDIATE:AMPLITUDE 6", ""},
                         {"Sour:Voltage:Lev?", "+6.00000000E+00\n"},
                         {"VOLTA 1", "", {undefined}},
                         {"SOURc:VOLT?", "", {undefined}},
                         // A leading colon.
                         {":VOLT 4", ""},
                         {":SOUR:VOLT?", "+4.00000000E+00\n"},
                         // Optional nodes left out, required ones not.
                         {"VOLT:AMPL 3", ""},
                         {"SOUR:VOLT:IMM?", "+3.00000000E+00\n"},
                         {"OUTP ON", ""},
                         {"OUTP:STAT?", "1\n"},
                         {"MEAS?", "+3.00000000E+00\n"},
                         {"MEAS:VOLT:DC?", "+3.00000000E+00\n"},
                         {"MEAS:CURR?", "+3.00000000E-02\n"},
                         {"RANG?", "", {undefined}},
                         {"MEAS:DC:VOLT?", "", {undefined}},
                         // Joined by ';': on from the path of the header before,
                         // from the root after a colon; common commands keep
                         // the path; the replies joined by ';'.
                         {"VOLT 2;CURR 0.5", ""},
                         {"VOLT?;CURR?", "+2.00000000E+00;+5.00000000E-01\n"},
                         {"SOUR:VOLT 1.5;CURR?", "+5.00000000E-01\n"},
                         {"OUTP:STAT 0;:VOLT?", "+1.50000000E+00\n"},
                         {"OUTP:STAT 1;VOLT?", "", {undefined}},
                         {"SOUR:VOLT 1;*OPC?;CURR?", "1;+5.00000000E-01\n"},
                         {"NO:SUCH?;:VOLT?;ALSO:NOT 1", "+1.00000000E+00\n", {undefined, undefined}},
                         // Unit suffixes, with multipliers.
                         {"VOLT 5 V", ""},
                         {"VOLT?", "+5.00000000E+00\n"},
                         {"VOLT 2500mV", ""},
                         {"VOLT?", "+2.50000000E+00\n"},
                         {"CURR 100 mA", ""},
                         {"CURR?", "+1.00000000E-01\n"},
                         {"CURR 1.5A", ""},
                         {"CURR 0.002 KA", ""},
                         {"CURR?", "+2.00000000E+00\n"},
                         {"VOLT 5 A", "", {invalidSuffix}},
                         {"CURR 1 XA", "", {invalidSuffix}},
                         {"*SAV 1 V", "", {invalidSuffix}},
                         {"VOLT 9000 mV", "", {outOfRange}},
                         {"VOLT?;CURR?", "+2.50000000E+00;+2.00000000E+00\n"},
                         // Common commands.
                         {"*OPC?", "1\n"},
                         {"*OPC", ""},
                         {"INST OUTP2;VOLT 7", ""},
                         {"*RST", ""},
                         {"VOLT?;CURR?;OUTP?;INST?", "+0.00000000E+00;+1.00000000E+00;0;OUTP1\n"},
                         {"NO:SUCH;*CLS", ""},
                         {"*CLS;NO:SUCH", "", {undefined}},
                         {"*RST?", "", {undefined}},
                         {"*XYZ", "", {undefined}},
                         {"*IDN?", "Keysight Technologies,E3646A,0,2.4-5.0-1.0\n"},
                     });
}

TEST(KeysightSimulators, E3646ARangesPerOutput) {
    sim::E364xaSimulator supply;
    // Under P8V, 3.5 A fails against its 3 A. Switching to P20V brings 8 V and 3 A down to 8 V and
    // 1.5 A, and going back to LOW cuts 12.5 V to 8 V. Output 2 keeps its own P8V, and *RCL 2
    // restores output 1 at P20V and 8 V.
    exchange(supply, {
                         {"VOLT:RANG?", "P8V\n"},
                         {"VOLT 8", ""},
                         {"VOLT 12.5", "", {outOfRange}},
                         {"CURR 3", ""},
                         {"CURR 3.5", "", {outOfRange}},
                         {"VOLT?;CURR?", "+8.00000000E+00;+3.00000000E+00\n"},
                         // The high range, its levels, and the low one again:
                         // levels above a range come down to its top.
                         {"SOURce:VOLTage:RANGe P20V", ""},
                         {"VOLT:RANG?;:CURR?", "P20V;+1.50000000E+00\n"},
                         {"VOLT 12.5", ""},
                         {"VOLT 20.5", "", {outOfRange}},
                         {"CURR 1.6", "", {outOfRange}},
                         {"VOLT?", "+1.25000000E+01\n"},
                         {"VOLT:RANG LOW", ""},
                         {"VOLT:RANG?;LEV?", "P8V;+8.00000000E+00\n"},
                         {"volt:rang high", ""},
                         {"VOLT:RANG?", "P20V\n"},
                         {"VOLT:RANG P35V", "", {illegal}},
                         {"VOLT:RANG", "", {missing}},
                         {"VOLT:RANG?", "P20V\n"},
                         // Each output has its own.
                         {"INST:SEL OUTP2", ""},
                         {"VOLT:RANG?", "P8V\n"},
                         {"VOLT 12.5", "", {outOfRange}},
                         {"INST OUTP1;VOLT:RANG?", "P20V\n"},
                         // Stored and recalled with the setup; power-on range
                         // after a reset.
                         {"*SAV 2;*RST;VOLT:RANG?", "P8V\n"},
                         {"*RCL 2;VOLT:RANG?;:VOLT?", "P20V;+8.00000000E+00\n"},
                     });
}

TEST(KeysightSimulators, MeterReadingsBeeperAndStorage) {
    sim::M34460aSimulator meter;
    // Only the frequency is set; the DC voltage and capacitance replies, 5 V and 1e-6 F, are the
    // meter's own readings.
    meter.setReading(sim::M34460aSimulator::Quantity::frequency, 1000.0);
    // " 5" is a number without a header and queues -113; the beeper state is stored by *SAV 2 and
    // brought back by *RCL 2.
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
    // The supply runs on a free TCP port and the meter on a pseudo-terminal, so both kinds of peer
    // are driven.
    for (const Case& c : {Case{OXA_SIM_E364XA_PROGRAM, {"--tcp", "0"}, OXA_E364XA_PLUGIN, 4, 0.0},
                          Case{OXA_SIM_34460A_PROGRAM, {"--pty"}, OXA_M34460A_PLUGIN, 5, 1000.0}}) {
        oxtest::ScratchDir dir;
        oxtest::SimulatorProgram program = oxtest::startSimulator(c.program, c.arguments);
        ASSERT_NE(program.pid, 0) << c.program;
        ASSERT_FALSE(program.path.empty()) << c.program;
        // A printed TCPIP resource is used as it is; a device path becomes an ASRL resource.
        const std::string resource =
            program.path.rfind("TCPIP", 0) == 0 ? program.path : "ASRL" + program.path + "::INSTR";
        // Neither variable is unset, so the next case simply overwrites both.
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
            // The value starts at -1, which neither case expects, so a value that getValue leaves
            // untouched fails the check.
            double value = -1.0;
            EXPECT_EQ(plugin.getValue(c.point, value, &error), 0) << c.program << ": " << error;
            EXPECT_EQ(value, c.expected) << c.program;
        }
        EXPECT_EQ(oxtest::stopSimulator(program), 0) << c.program;
    }
}
