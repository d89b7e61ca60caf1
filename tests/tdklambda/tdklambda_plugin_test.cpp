// oxa_tdklambda as a host sees it: loaded with dlopen, driven only through
// its exports, talking to a pseudo-terminal that plays the supply at the
// product's own time constants (1 s per read: the settling window is real).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "tests/sim/tdklambda/tdklambda_simulator.h"
#include "tests/support/host_locale.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"

using namespace testsupport;
using oxtest::OutputCapture;
using oxtest::Plugin;
using oxtest::ScratchDir;

namespace {

// Gives the smallest configuration the plug-in accepts. The tolerances are passed as text, so a
// test can give "0.25" as written. Baudrate is left to its default.
std::string configXml(const std::string& port, int deviceId = 6, const std::string& voltageTolerance = "0.01",
                      const std::string& currentTolerance = "0.01") {
    return "<oxautomation><device><configuration><item name=\"port\">" + port + "</item><item name=\"deviceID\">" +
           std::to_string(deviceId) + "</item><item name=\"voltageTolerance\">" + voltageTolerance +
           "</item><item name=\"currentTolerance\">" + currentTolerance +
           "</item></configuration></device></oxautomation>";
}

std::string freshDocument() {
    auto point = [](int id, const std::string& name, const std::string& caption, const std::string& def,
                    const std::string& unit, const std::string& type, bool readonly) {
        return "<point id=\"" + std::to_string(id) + "\" name=\"" + name + "\" caption=\"" + caption + "\" default=\"" +
               def + "\" unit=\"" + unit + "\" type=\"" + type + "\" readonly=\"" + (readonly ? "true" : "false") +
               "\"/>";
    };
    auto item = [](const std::string& name, const std::string& caption, const std::string& type,
                   const std::string& unit, const std::string& value) {
        return "<item name=\"" + name + "\" caption=\"" + caption + "\" type=\"" + type + "\" unit=\"" + unit + "\">" +
               value + "</item>";
    };
    // This is the document the plug-in reports before any configuration. It is compared byte for
    // byte, so every attribute, caption spelling and point order must match.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<oxautomation version=\"0.0.3\"><device id=\"0\" name=\"TDK Lambda Power Supply\" connected=\"false\">"
           "<configuration>" +
           item("port", "Port", "string", "", "COM1") + item("baudrate", "Baudrate", "int", "", "9600") +
           item("deviceID", "Device ID", "int", "", "6") +
           item("voltageTolerance", "Real voltage setting tolerance", "double", "V", "0.01") +
           item("currentTolerance", "Real current setting tolerance", "double", "A", "0.01") +
           "</configuration><points>" + point(0, "output", "Output", "1", "on/off", "bool", false) +
           point(1, "programmedVoltageDC", "Programed Voltage DC", "0", "V", "float", false) +
           point(2, "programmedCurrentDC", "Programmed Current DC", "0", "A", "float", false) +
           point(3, "realVoltageDC", "Real Voltage DC", "0", "V", "float", false) +
           point(4, "realCurrentDC", "Real Current DC", "0", "A", "float", false) +
           point(5, "foldback", "Foldback", "0", "on/off", "bool", false) +
           point(6, "reset", "Reset", "0", "", "bool", true) + "</points></device></oxautomation>";
}

// Each test runs in a scratch directory with an automation folder, where setConfig saves the
// configuration.
class TdkLambdaPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        dir.makeDir("automation");
        // Output is captured only while loading, so that the announced module name does not reach
        // the test's output.
        OutputCapture quiet(1);  // the load announces the module name
        plugin = std::make_unique<Plugin>(OXA_TDKLAMBDA_PLUGIN);
    }

    // Both buffers are kept for the checks. error still reads "untouched" when the plug-in wrote
    // no error text, and printed holds whatever the call wrote to stdout.
    int configure(const std::string& xml) {
        OutputCapture out(1);
        char text[OXA_ERROR_TEXT_SIZE] = "untouched";
        const int result = plugin->setConfigFn(xml.c_str(), text);
        error = text;
        printed = out.take();
        return result;
    }
    // Expects exactly one address exchange, ADR 6 answered OK. The peer is then cleared, so each
    // test's own conversation starts empty.
    void connect(const std::string& voltageTolerance = "0.01", const std::string& currentTolerance = "0.01") {
        peer.play({{"ADR 6\r", answer("OK\r")}});
        ASSERT_EQ(configure(configXml(peer.path(), 6, voltageTolerance, currentTolerance)), 0) << error;
        ASSERT_TRUE(peer.verify());
        peer.clear();
    }
    // getValue/setValue with an error buffer that starts as "untouched".
    int get(int id, double& value) { return plugin->getValue(id, value, error, "untouched"); }
    // The stdout is captured because the settling path prints "set value N".
    int set(int id, double value) {
        OutputCapture out(1);
        const int result = plugin->setValue(id, value, error, "untouched");
        printed = out.take();
        return result;
    }

    ScratchDir dir;
    // Members are destroyed in reverse order, so the peer and its thread go before the simulator
    // they call.
    sim::TdkLambdaSimulator supply;  // outlives the peer, whose thread calls it
    PtyPeer peer;
    std::unique_ptr<Plugin> plugin;
    std::string error, printed;
};

}  // namespace

// The plug-in must export exactly these four symbols, in this order, and nothing else.
TEST_F(TdkLambdaPlugin, FreshDocumentAndExports) {
    EXPECT_EQ(plugin->config(), freshDocument());
    EXPECT_EQ(oxtest::definedSymbols(OXA_TDKLAMBDA_PLUGIN),
              "ox_get_config\nox_get_value\nox_set_config\nox_set_value\n");
}

TEST_F(TdkLambdaPlugin, SetConfigAddressesTheInstrument) {
    peer.play({{"ADR 6\r", answer("OK\r")}});
    EXPECT_EQ(configure(configXml(peer.path())), 0) << error;
    EXPECT_EQ(printed, "COM Port ok\n");
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(peer.verify());
    // The file saved under automation must name the configured port, which shows that setConfig
    // persisted it.
    EXPECT_NE(dir.read("automation/oxa_tdklambda.xml").find(">" + peer.path() + "</item>"), std::string::npos);

    peer.clear();
    // The deviceID picks the address command: 12 gives "ADR 12".
    peer.play({{"ADR 12\r", answer("OK\r")}});
    EXPECT_EQ(configure(configXml(peer.path(), 12)), 0) << error;
    EXPECT_TRUE(peer.verify());

    // Refused three times: -1, and the caller's text stays as it was.
    peer.clear();
    // An error code, another code and an empty line each count as one failed attempt. After three
    // attempts the result is -1 with no error text.
    peer.play({{"ADR 6\r", answer("E01\r")}, {"ADR 6\r", answer("C03\r")}, {"ADR 6\r", answer("\r")}});
    EXPECT_EQ(configure(configXml(peer.path())), -1);
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(peer.verify());

    // A port that cannot be opened fails before any exchange, and unlike a refusal it fills the
    // error text.
    EXPECT_EQ(configure(configXml("/nonexistent/ttyUSB9")), -1);
    EXPECT_EQ(error, "Open COM port failed.");
}

TEST_F(TdkLambdaPlugin, PointsAreRead) {
    connect();
    struct Case {
        int id;
        std::string request, reply;
        double value;
    };
    // Switch points read ON as 1 and anything else as 0, so "1\r" reads 0. Reset sends RST and
    // reads 0. Numbers are read despite a leading or trailing LF. An unparseable "abc" reads 0 and
    // still returns 0.
    const Case cases[] = {
        {0, "OUT?\r", "ON\r", 1.0},      {0, "OUT?\r", "OFF\r", 0.0}, {0, "OUT?\r", "1\r", 0.0},
        {5, "FLD?\r", "ON\r", 1.0},      {5, "FLD?\r", "OFF\r", 0.0}, {6, "RST\r", "OK\r", 0.0},
        {1, "PV?\r", "12.500\r", 12.5},  {2, "PC?\r", "1.5\r", 1.5},  {3, "MV?\r", "5.000\r", 5.0},
        {4, "MC?\r", "0.250\r\n", 0.25}, {3, "MV?\r", "abc\r", 0.0},  {3, "MV?\r", "\n7.5\r\n", 7.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request + " -> " + printable(c.reply));
        // The peer is cleared before each case, so verify judges only that case's one exchange.
        peer.clear();
        peer.play({{c.request, answer(c.reply)}});
        // The 123 sentinel shows that the read really wrote the value.
        double value = 123.0;
        EXPECT_EQ(get(c.id, value), 0);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(error, "untouched");
        EXPECT_TRUE(peer.verify());
    }
}

TEST_F(TdkLambdaPlugin, PointsAreWritten) {
    connect();
    struct Case {
        int id;
        double value;
        std::string request;
    };
    // Any nonzero value switches on, so 0.5 and -3 both send 1. Numbers are sent as %g would print
    // them. For example, 6.0 gives "6" and 1234567 gives "1.23457e+06", six significant digits.
    const Case cases[] = {
        {0, 1.0, "OUT 1\r"},  {0, 0.5, "OUT 1\r"},    {0, 0.0, "OUT 0\r"},
        {5, -3.0, "FLD 1\r"}, {6, 1.0, "RST 1\r"},    {1, 12.5, "PV 12.5\r"},
        {1, 6.0, "PV 6\r"},   {2, 1.25, "PC 1.25\r"}, {1, 1234567.0, "PV 1.23457e+06\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.request));
        peer.clear();
        peer.play({{c.request, answer("OK\r")}});
        EXPECT_EQ(set(c.id, c.value), 0);
        EXPECT_EQ(error, "untouched");
        EXPECT_TRUE(peer.verify());
    }

    // Not acknowledged: sent three times, -1, the caller's text untouched.
    peer.clear();
    // Each unacknowledged attempt resends the same command, three in all.
    peer.play({{"PV 99\r", answer("E01\r")}, {"PV 99\r", answer("E01\r")}, {"PV 99\r", answer("E01\r")}});
    EXPECT_EQ(set(1, 99.0), -1);
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(peer.verify());
}

TEST_F(TdkLambdaPlugin, UnknownPointIsRefusedWithoutIo) {
    connect();
    double value = 0;
    // Point 7 lies past the last point, 6. Reading and writing both refuse it with the same text.
    EXPECT_EQ(get(7, value), -1);
    EXPECT_EQ(error, "Not supported point 7");
    EXPECT_EQ(set(7, 1.0), -1);
    EXPECT_EQ(error, "Not supported point 7");
    // settle lets anything in flight arrive, so an empty received() proves no byte was sent.
    peer.settle();
    EXPECT_EQ(peer.received(), "");
}

TEST_F(TdkLambdaPlugin, SettlingUsesEachPointsOwnTolerance) {
    // Tolerances far apart, so that the wrong one shows: 4.7 V lies within
    // 0.5 of 5 but not within 0.25; 1.6 A within 0.5 of 2 but not 0.25.
    connect("0.25", "0.5");
    // Point 3 is written through PV and settles on MV readings. 0 and 4.7 both miss 5 by more than
    // 0.25, while 5.25 is within it, so the fourth exchange ends the settle. With 0.5, 4.7 would
    // end it early and verify would find a reply unused.
    peer.play(Conversation{{"PV 5\r", answer("OK\r")},
                           {"MV?\r", answer("0.000\r")},
                           {"MV?\r", answer("4.7\r")},
                           {"MV?\r", answer("5.25\r")}});
    EXPECT_EQ(set(3, 5.0), 0) << error;
    // The printed text carries no trailing newline.
    EXPECT_EQ(printed, "set value 5");
    EXPECT_TRUE(peer.verify());

    peer.clear();
    // Current settles on MC. 0 misses 2, and 1.6 lies within 0.5 of it, so two readings end the
    // settle.
    peer.play(Conversation{{"PC 2\r", answer("OK\r")}, {"MC?\r", answer("0\r")}, {"MC?\r", answer("1.6\r")}});
    EXPECT_EQ(set(4, 2.0), 0) << error;
    EXPECT_TRUE(peer.verify());
}

TEST_F(TdkLambdaPlugin, LateLineFeedIsNoReadingOfZero) {
    // Replies in CR LF whose LF comes after the CR was read: the next reply
    // starts with it. A settle towards 0 V must not take that for 0.
    connect();
    // The second reading arrives split: a lone LF at once, then "4.000\r" 20 ms later. If that LF
    // were read as an empty reply meaning 0, the settle towards 0 would end one reading early.
    peer.play(
        Conversation{{"PV 0\r", answer("OK\r")},
                     {"MV?\r", answer("5.000\r")},
                     {"MV?\r", Reply{{std::chrono::milliseconds(0), "\n"}, {std::chrono::milliseconds(20), "4.000\r"}}},
                     {"MV?\r", answer("\n0.000\r")}});
    EXPECT_EQ(set(3, 0.0), 0) << error;
    EXPECT_TRUE(peer.verify()) << "three readings: the first two are 5 and 4, not 0";
}

// The simulator answers every request but holds the measured voltage at 3. Settling towards 12
// therefore never succeeds, and the set ends with -2.
TEST_F(TdkLambdaPlugin, StuckOutputTimesOutOneSecondAfterTheStart) {
    supply.attach(peer);
    ASSERT_EQ(configure(configXml(peer.path())), 0) << error;
    supply.setOutput(true);
    supply.stickAt(3.0);
    const auto start = Clock::now();
    EXPECT_EQ(set(3, 12.0), -2);
    const double elapsed = seconds(Clock::now() - start);
    EXPECT_EQ(error, "Value set timeout");
    // The window runs one second from the start of the set call, so the call cannot return before
    // that.
    EXPECT_GE(elapsed, 1.0);
    // A busy machine adds its slow exchanges around the window, seconds at
    // most; a longer call has a longer window, or one that readings which
    // do not move have restarted.
    EXPECT_LT(elapsed, 1.0 + 4.0);
    EXPECT_EQ(supply.state().programmedVoltage, 12.0) << "the target stays programmed";
}

// Replies end in CR LF here. The expected 1.2 A is the 12 V set through point 3 divided by the 10
// given to setLoad.
TEST_F(TdkLambdaPlugin, SimulatedSupplyWithCrLfReplies) {
    supply.endRepliesWithLineFeed(true);
    supply.setLoad(10.0);
    supply.attach(peer);
    ASSERT_EQ(configure(configXml(peer.path())), 0) << error;
    EXPECT_EQ(set(0, 1.0), 0);
    EXPECT_EQ(set(3, 12.0), 0) << error;
    double value = 0;
    EXPECT_EQ(get(0, value), 0);
    EXPECT_EQ(value, 1.0);
    EXPECT_EQ(get(4, value), 0);
    EXPECT_DOUBLE_EQ(value, 1.2);
    // Reading point 6 sends RST, and the next read shows its effect.
    EXPECT_EQ(get(6, value), 0);
    EXPECT_EQ(get(0, value), 0);
    EXPECT_EQ(value, 0.0) << "reset switched the output off";
}

// The host process switches to a locale whose decimal separator is a comma. The plug-in must still
// send "PV 12.5" with a point and read "12.500" as 12.5.
TEST(TdkLambdaPluginHost, CommaLocaleHostStillSendsAPoint) {
    const std::string locale = oxtest::useCommaDecimalLocale();
    if (locale.empty()) GTEST_SKIP() << "no comma-decimal locale is installed and none could be compiled";
    ScratchDir dir;
    PtyPeer peer;
    // Output is captured for the whole test, so the load announcement is kept out of the test's
    // output.
    OutputCapture quiet(1);
    Plugin plugin(OXA_TDKLAMBDA_PLUGIN);
    peer.play({{"ADR 6\r", answer("OK\r")}, {"PV 12.5\r", answer("OK\r")}, {"PV?\r", answer("12.500\r")}});
    ASSERT_EQ(plugin.setConfig(configXml(peer.path())), 0);
    EXPECT_EQ(plugin.setValue(1, 12.5), 0);
    double value = 0;
    EXPECT_EQ(plugin.getValue(1, value), 0);
    EXPECT_EQ(value, 12.5);
    EXPECT_TRUE(peer.verify()) << "C locale " << locale;
}
