// One whole operator session of the console on the AC supply plug-in, with
// the simulated supply on the far side of a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/itech_ac/itech_ac_simulator.h"
#include "tests/support/plugin.h"
#include "tests/support/process.h"
#include "tests/support/pty_peer.h"

namespace {

// Replaces every occurrence of from. The search resumes after the inserted text, so a replacement
// containing from is not scanned again. For example, "a" to "aa" in "aa" gives "aaaa".
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(ConsoleOnAcSupply, EditReadWriteAndSettle) {
    oxtest::ScratchDir dir;
    // The supply is declared before the peer, so the peer's thread is gone before the supply is
    // destroyed.
    sim::ItechAcSimulator supply;  // outlives the peer that calls it
    testsupport::PtyPeer peer;
    supply.attach(peer);
    dir.makeDir("automation");
    // The configuration file is written in advance, so the plug-in finds the pseudo-terminal as
    // its port on load.
    dir.write("automation/oxa_itech_7300_series.xml", "<oxautomation><device><configuration><item name=\"port\">" +
                                                          peer.path() +
                                                          "</item></configuration></device></oxautomation>");

    // Keep the items, list the points, program 230 V, switch the output on,
    // set the measured voltage to 120 V (settles), then -1 to unload.
    const std::string input = "\n\n\nP\n2\ny\n230\nn\n0\ny\n1\nn\n3\ny\n120\nn\n-1\n";
    // The console runs with the scratch directory as its working directory and a 30 second limit.
    const oxtest::ProcessResult r = oxtest::runProcess({OXA_TEST_BIN, ITECH_AC_PLUGIN}, input, dir.path(), 30000);

    const std::string prompt = "\nSelect point ['Q' to quit, 'P' to points]: ";
    const std::string device = " Device: <ITech IT7300 series Power Supply> unknown device   id: 0\n";
    const std::string change = "\n Change?[y/N] :> ";
    const std::string type = " Type new value :> ";
    // Each kept item ends its line with " Using default value".
    auto item = [](const std::string& caption, const std::string& name, const std::string& kind,
                   const std::string& value) {
        return " Item: " + caption + " <" + name + "> [" + kind + "] = " + value +
               " |  Edit?[y/N] :>  Using default value\n";
    };
    auto point = [](const std::string& id, const std::string& name, const std::string& caption, const std::string& kind,
                    const std::string& value, const std::string& unit) {
        return " Point: " + id + " <" + name + "> " + caption + " {" + kind + "}  = " + value + " [" + unit + "]";
    };
    auto listed = [](const std::string& id, const std::string& name, const std::string& caption,
                     const std::string& kind, bool readonly) {
        return " Point: [" + id + " ] <" + name + "> " + caption + " [" + kind +
               "]  readonly:" + (readonly ? "true" : "false") + "\n";
    };
    // The whole expected stdout. The plug-in path and the pseudo-terminal path appear as PLUGIN
    // and PTY, matching the replacements made before the comparison. The tolerance's default 0.1
    // prints as 0.10000000000000001, which is the double written with 17 significant digits. The
    // first fetch shows connected:0, and the point list later shows connected: 1.
    const std::string expected =
        "Windows LoadLibrary PLUGIN\nReal module name \"PLUGIN\"  oxa_itech_7300_series\n"
        "--------------------------\n\nDevices configuration:\n"
        " Device: device connected:0 ITech IT7300 series Power Supply   id: 0\n" +
        item("Port", "port", "string", "PTY") + item("Baudrate", "baudrate", "int", "9600") +
        item("Real voltage setting tolerance", "voltageTolerance", "double", "0.10000000000000001") +
        "COM Port ok\n\nDevices configuration:\n" + prompt + "\nDevices configuration:\n\nAvailable points:\n" +
        " Device: <ITech IT7300 series Power Supply>   caption: unknown caption   id: 0  connected: 1\n" +
        listed("0", "output", "Output", "bool", false) + listed("1", "realCurrent", "Real Current", "float", true) +
        listed("2", "programmedVoltage", "Programed Voltage", "float", false) +
        listed("3", "realVoltage", "Real Voltage", "float", false) +
        listed("4", "realPower", "Real Power", "float", true) +
        listed("5", "apparentPower", "Apparent Power", "float", true) +
        listed("6", "powerFactor", "Power Factor", "float", true) +
        listed("7", "phaseAngle", "Phase Angle", "float", false) +
        listed("8", "frequency", "Frequency", "float", false) + listed("9", "dimmerMode", "Dimmer mode", "int", false) +
        listed("10", "dimmerPhase", "Dimmer phase", "float", false) +
        // 230 V programmed; the rest of the value's line shows the point again
        prompt + device + point("2", "programmedVoltage", "Programed Voltage", "float", "0", "V") + change + type +
        "\n" + prompt + device + point("2", "programmedVoltage", "Programed Voltage", "float", "230", "V") + change +
        "\n" +
        // output on
        prompt + device + point("0", "output", "Output", "bool", "0", "on/off") + change + type + "\n" + prompt +
        device + point("0", "output", "Output", "bool", "1", "on/off") + change + "\n" +
        // the measured voltage is set through the programmed one and settles
        prompt + device + point("3", "realVoltage", "Real Voltage", "float", "230", "V") + change + type +
        "set value 120\n" + prompt + device + point("3", "realVoltage", "Real Voltage", "float", "120", "V") + change +
        "\n" +
        // -1: no point, then the plug-in is unloaded
        prompt + device + "OXAutomationDriver::~OXAutomationDriver\n";

    // Both paths are replaced because they differ between runs; the rest of the transcript must
    // match exactly.
    EXPECT_EQ(replaceAll(replaceAll(r.out, ITECH_AC_PLUGIN, "PLUGIN"), peer.path(), "PTY"), expected);
    // The connection notice is the only text on stderr.
    EXPECT_EQ(r.err, "Device connected. \n");
    EXPECT_EQ(r.exitCode, 0);
    // Writing 120 to the real voltage reprogrammed the supply, replacing the 230 set earlier. The
    // output stays on and the supply is left in remote mode.
    const auto state = supply.state();
    EXPECT_TRUE(state.output);
    EXPECT_TRUE(state.remote);
    EXPECT_DOUBLE_EQ(state.programmedVoltage, 120.0);
}
