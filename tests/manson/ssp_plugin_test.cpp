// oxa_manson_ssp as a host sees it: loaded with dlopen, driven only through
// its exports, the exact bytes on a pseudo-terminal that plays the supply,
// and the trace it writes on standard error.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include "tests/manson/manson_plugin_fixture.h"

using namespace testsupport;
using oxtest::OutputCapture;

namespace {

const std::string saved = "automation/oxa_manson_ssp.xml";

class SspPlugin : public oxtest::MansonPluginTest {
protected:
    SspPlugin() : MansonPluginTest(OXA_MANSON_SSP_PLUGIN, Series::ssp) {}

    void connectWith(const std::string& presets) { connect({{"presets", presets}}); }
    // The document, while the supply answers the output query it asks twice.
    // The first one after a setConfig loads the saved file, as a host's
    // first look does.
    std::string document() {
        peer.play({{"GOUT\r", answer("1\rOK\r")}, {"GOUT\r", answer("1\rOK\r")}});
        OutputCapture quiet(2);
        std::string text = plugin->config();
        EXPECT_TRUE(peer.verify());
        peer.clear();
        return text;
    }
};

}  // namespace

TEST_F(SspPlugin, FreshDocumentAndExports) {
    EXPECT_EQ(plugin->config(), oxtest::sspFreshDocument());
    EXPECT_EQ(oxtest::definedSymbols(OXA_MANSON_SSP_PLUGIN),
              "ox_get_config\nox_get_value\nox_set_config\nox_set_value\n");
}

TEST_F(SspPlugin, RequestsCarryThePreset) {
    struct Case {
        std::string presets;
        int id;
        bool write;
        double value;
        std::string request;
    };
    // Reads are answered 12345678; `value` is what they give.
    const Case cases[] = {
        {"0", 4, false, 12.34, "GETS0\r"},    {"0", 5, false, 12.34, "GETD0\r"},  {"0", 4, true, 12.34, "VOLT01234\r"},
        {"0", 2, true, 1.5, "CURR00150\r"},   {"3", 2, false, 56.78, "GETS3\r"},  {"3", 3, false, 56.78, "GETD3\r"},
        {"3", 5, true, 12.34, "VOLT31234\r"}, {"3", 3, true, 1.5, "CURR30150\r"}, {"3", 0, false, 1, "GOUT\r"},
        {"3", 1, false, 12345678, "GABC\r"},
    };
    for (const auto& c : cases) {
        connectWith(c.presets);
        if (c.write)
            expectWrite({c.id, c.value, c.request});
        else
            expectRead({c.id, c.request, "12345678\rOK\r", 0, c.value});
    }
}

TEST_F(SspPlugin, EveryPointIsRead) {
    connect();
    const double unchanged = std::numeric_limits<double>::quiet_NaN();
    const Read cases[] = {
        {0, "GOUT\r", "10\rOK\r", 0, 1.0},  // only the first character counts
        {0, "GOUT\r", "0\rOK\r", 0, 0.0},
        {0, "GOUT\r", "OK\r", 0, 0.0},
        {1, "GABC\r", "2\rOK\r", 0, 2.0},
        {1, "GABC\r", "OK\r", 0, 0.0},
        {4, "GETS3\r", "12345678\rOK\r", 0, 12.34},
        {2, "GETS3\r", "\r\n12345678\rOK\r", 0, 56.78},
        {5, "GETD3\r", "12000150\rOK\r", 0, 12.0},
        {3, "GETD3\r", "12000150\rOK\r", 0, 1.5},
        // Tokens too short for the field a point reads.
        {4, "GETS3\r", "123\rOK\r", -1, unchanged},
        {4, "GETS3\r", "OK\r", -1, unchanged},
        {2, "GETS3\r", "1234567\rOK\r", -1, unchanged},
        {3, "GETD3\r", "OK\r", -1, unchanged},
        {5, "GETD3\r", "1234567\rOK\r", 0, 12.34},
        // A field that is not a number reads as 0.
        {4, "GETS3\r", "ab345678\rOK\r", 0, 0.0},
        {2, "GETS3\r", "1234--78\rOK\r", 0, 0.0},
    };
    for (const auto& c : cases) expectRead(c);
}

TEST_F(SspPlugin, EveryPointIsWritten) {
    connect();
    document();
    const Write cases[] = {
        {0, 1.0, "SOUT1\r"},       {0, 0.0, "SOUT0\r"},       {0, -1.0, "SOUT1\r"},       {4, 12.34, "VOLT31234\r"},
        {5, 12.34, "VOLT31234\r"}, {4, 0.004, "VOLT30000\r"}, {4, -0.004, "VOLT30000\r"}, {4, 99.994, "VOLT39999\r"},
        {2, 1.5, "CURR30150\r"},   {3, 1.5, "CURR30150\r"},
    };
    for (const auto& c : cases) expectWrite(c);

    // Values that do not fit the four digits, and preset selections that are
    // not one digit, are refused without a byte on the line.
    peer.clear();
    const double inf = std::numeric_limits<double>::infinity();
    const std::tuple<int, double, std::string> refused[] = {
        {4, std::nan(""), "Voltage out of range"}, {4, inf, "Voltage out of range"},
        {5, -inf, "Voltage out of range"},         {4, 1e300, "Voltage out of range"},
        {4, -1.0, "Voltage out of range"},         {4, 100.0, "Voltage out of range"},
        {2, std::nan(""), "Current out of range"}, {3, 100.0, "Current out of range"},
        {1, 12.0, "Preset out of range"},          {1, -1.0, "Preset out of range"},
        {1, 10.0, "Preset out of range"},          {1, std::nan(""), "Preset out of range"},
        {1, inf, "Preset out of range"},           {1, 1e300, "Preset out of range"},
    };
    for (const auto& [id, value, text] : refused) {
        std::string error;
        EXPECT_EQ(set(id, value, error), -1) << id << " " << value;
        EXPECT_EQ(error, text) << id << " " << value;
    }
    peer.settle();
    EXPECT_EQ(peer.received(), "");
    EXPECT_NE(document().find(">3</item>"), std::string::npos) << "the item is unchanged";
}

TEST_F(SspPlugin, SelectingAPresetMovesTheRequestsThere) {
    connect();
    document();
    peer.play({{"SABC2\r", answer("OK\r")}, {"GETS2\r", answer("12345678\rOK\r")}});
    std::string error;
    EXPECT_EQ(set(1, 2.7, error), 0);
    double value = 0;
    EXPECT_EQ(get(4, value, error), 0);
    EXPECT_DOUBLE_EQ(value, 12.34);
    EXPECT_TRUE(peer.verify());

    // Not confirmed by the supply: the item keeps the new preset all the
    // same, and the document shows it; the file is not written.
    peer.clear();
    peer.play({{"SABC5\r", silence()}, {"SABC5\r", silence()}, {"SABC5\r", silence()}});
    EXPECT_EQ(set(1, 5.0, error), -1);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(peer.verify());
    const std::string shown = document();
    EXPECT_NE(shown.find("unit=\"[0-3]\">5</item>"), std::string::npos) << shown;
    EXPECT_NE(dir.read(saved).find("unit=\"[0-3]\">3</item>"), std::string::npos);
}

TEST_F(SspPlugin, PresetFromTheDocumentBeyondOneDigitIsRefused) {
    connectWith("12");
    double value = 5;
    std::string error;
    EXPECT_EQ(get(4, value, error), -1);
    EXPECT_EQ(error, "Preset out of range");
    EXPECT_EQ(set(2, 1.0, error), -1);
    EXPECT_EQ(error, "Preset out of range");
    peer.settle();
    EXPECT_EQ(peer.received(), "") << "VOLT121234 would read as preset 1, 21.23 V";

    // The requests that carry no preset still go out.
    peer.play({{"GOUT\r", answer("1\rOK\r")}, {"SABC1\r", answer("OK\r")}});
    EXPECT_EQ(get(0, value, error), 0);
    EXPECT_EQ(set(1, 1.0, error), 0);
    EXPECT_TRUE(peer.verify());
}

TEST_F(SspPlugin, TraceOnStandardError) {
    double value = 0;
    std::string error;
    // Before setConfig the port is closed: nothing is written, yet each
    // transaction is traced once (and answers nothing).
    EXPECT_EQ(get(0, value, error), -1);
    EXPECT_EQ(trace, "REQUEST GOUT\r\n");
    {
        OutputCapture err(2);
        plugin->config();
        EXPECT_EQ(err.take(), "REQUEST GOUT\r\nREQUEST GOUT\r\n")
            << "the connection test of the size query and the copy";
    }
    {
        // The document saved before the port opens asks for the output too.
        OutputCapture err(2);
        connect();
        EXPECT_EQ(err.take(), "REQUEST GOUT\r\n");
    }
    EXPECT_EQ(peer.received(), "") << "nothing reached the supply while the port was closed";
    peer.play({{"GETS3\r", answer("12345678\rOK\r")}, {"SOUT1\r", answer("OK\r")}, {"GOUT\r", answer("OK\r")}});
    EXPECT_EQ(get(4, value, error), 0);
    EXPECT_EQ(trace, "REQUEST GETS3\r\nRESPONSE 12345678\n");
    EXPECT_EQ(set(0, 1.0, error), 0);
    EXPECT_EQ(trace, "REQUEST SOUT1\r\n") << "no response line after a command";
    EXPECT_EQ(get(0, value, error), 0);
    EXPECT_EQ(trace, "REQUEST GOUT\r\nRESPONSE OK\n");
    EXPECT_TRUE(peer.verify());
}

TEST_F(SspPlugin, ConnectedToTheSimulatedSupply) {
    supply.setLoad(10.0);
    supply.setSetting(1, 5.0, 0.2);
    supply.attach(peer);
    connect();
    std::string error;
    ASSERT_EQ(set(4, 12.0, error), 0);
    ASSERT_EQ(set(2, 2.0, error), 0);
    ASSERT_EQ(set(0, 1.0, error), 0);
    {
        OutputCapture quiet(2);
        EXPECT_NE(plugin->config().find("connected=\"true\""), std::string::npos);
    }
    const std::pair<int, double> expected[] = {{0, 1.0}, {1, 3.0}, {2, 2.0}, {3, 1.2}, {4, 12.0}, {5, 12.0}};
    for (const auto& [id, v] : expected) {
        double value = -1;
        ASSERT_EQ(get(id, value, error), 0) << id;
        EXPECT_DOUBLE_EQ(value, v) << id;
    }
    // Preset 1: 5 V into 10 ohms would draw 0.5 A; its 0.2 A limit holds at 2 V.
    ASSERT_EQ(set(1, 1.0, error), 0);
    for (const auto& [id, v] : {std::pair<int, double>{1, 1.0}, {3, 0.2}, {4, 5.0}, {5, 2.0}}) {
        double value = -1;
        ASSERT_EQ(get(id, value, error), 0) << id;
        EXPECT_DOUBLE_EQ(value, v) << id;
    }
}
