// oxa_manson_sdp as a host sees it: loaded with dlopen, driven only through
// its exports, the exact bytes on a pseudo-terminal that plays the supply.
// These run at the product's one-second time limit, so only the test of a
// silent supply waits for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "tests/manson/manson_plugin_fixture.h"

using namespace testsupport;
using oxtest::OutputCapture;

namespace {

// Relative path of the document setConfig saves; the tests read it, remove it and check whether it
// exists.
const std::string saved = "automation/oxa_manson_sdp.xml";

// Loads the SDP plugin with an SDP-series simulated supply from the shared fixture.
class SdpPlugin : public oxtest::MansonPluginTest {
protected:
    SdpPlugin() : MansonPluginTest(OXA_MANSON_SDP_PLUGIN, Series::sdp) {}

    // Calls the exported setConfig with a document giving port, 9600 baud and address. It captures
    // standard output so callers can check the "COM Port ok" line through printed.
    int setConfig(const std::string& port, int address, std::string& error, std::string* printed = nullptr) {
        OutputCapture out(1);
        const int result = plugin->setConfig(
            oxtest::mansonConfig({{"port", port}, {"baudrate", "9600"}, {"address", std::to_string(address)}}), &error);
        const std::string text = out.take();
        if (printed) *printed = text;
        return result;
    }
    // Reconnects with only the address changed from the fixture's defaults.
    void connectAt(int address) { connect({{"address", std::to_string(address)}}); }
};

}  // namespace

TEST_F(SdpPlugin, FreshDocumentAndExports) {
    // The port is closed: point 0 fails at once, so not connected.
    EXPECT_EQ(plugin->config(), oxtest::sdpFreshDocument());
    EXPECT_EQ(oxtest::definedSymbols(OXA_MANSON_SDP_PLUGIN),
              "ox_get_config\nox_get_value\nox_set_config\nox_set_value\n");
}

// The session's address rules hold through the plugin: -1 and 0 both query "GETS 0". Point 1 sends
// SESS for a positive value and ENDS for 0. Point 2 sends ccmode with the value in default stream
// formatting, so 1234567 goes out as 1.23457e+06 (six significant digits).
TEST_F(SdpPlugin, RequestsCarryTheAddress) {
    struct Case {
        int address;
        int id;
        bool write;
        double value;
        std::string request;
    };
    const Case cases[] = {
        {-1, 5, false, 0, "GETS 0\r"},
        {-1, 0, true, 1, "SOUT 00\r"},
        {-1, 1, true, 1, "SESS \r"},
        {0, 5, false, 0, "GETS 0\r"},
        {0, 0, true, 1, "SOUT 00\r"},
        {0, 1, true, 1, "SESS \r"},
        {3, 5, false, 0, "GETS 3\r"},
        {3, 0, true, 1, "SOUT 3 00\r"},
        {3, 1, true, 1, "SESS 3 \r"},
        {12, 5, false, 0, "GETS 12\r"},
        {12, 0, true, 1, "SOUT 12 00\r"},
        {12, 1, true, 0, "ENDS 12 \r"},
        {0, 2, true, 1, "ccmode 1\r"},
        {0, 2, true, 2.5, "ccmode 2.5\r"},
        {0, 2, true, 1234567, "ccmode 1.23457e+06\r"},
        {3, 2, true, 1, "ccmode 3 1\r"},
    };
    for (const auto& c : cases) {
        // Each case reconnects so its address is in effect before the request goes out.
        connectAt(c.address);
        if (c.write)
            expectWrite({c.id, c.value, c.request});
        else
            expectRead({c.id, c.request, "123456\rOK\r", 0, 12.3});
    }
}

TEST_F(SdpPlugin, EveryPointIsRead) {
    connect();
    const double unchanged = std::numeric_limits<double>::quiet_NaN();
    // GETS is split 3 + 3: point 5 reads 123/10 = 12.3 and point 3 reads 456/100 = 4.56. GETD is
    // split 4 + 4: point 6 reads 1234/100 = 12.34 and point 4 reads 5678/1000 = 5.678. That is why
    // "12345" serves point 5 but not point 3.
    const Read cases[] = {
        // One character, then the flags: output on (12), panel locked (13
        // is 0), constant current (0 is 0).
        {0, "GPAL 0\r", "X00000000000010\rOK\r", 0, 1.0},
        {1, "GPAL 0\r", "X00000000000010\rOK\r", 0, 1.0},
        {2, "GPAL 0\r", "X00000000000010\rOK\r", 0, 1.0},
        {0, "GPAL 0\r",
         "12345678"
         "11111111111101\rOK\r",
         0, 0.0},
        {1, "GPAL 0\r",
         "12345678"
         "11111111111101\rOK\r",
         0, 0.0},
        {2, "GPAL 0\r",
         "12345678"
         "11111111111101\rOK\r",
         0, 0.0},
        // 14 flags alone, a flag that is no flag, the acknowledgement alone.
        {0, "GPAL 0\r", "00000000000010\rOK\r", -1, unchanged},
        {1, "GPAL 0\r", "X00000000000210\rOK\r", -1, unchanged},
        {2, "GPAL 0\r", "OK\r", -1, unchanged},
        // Fields cut out before they are read.
        {5, "GETS 0\r", "123456\rOK\r", 0, 12.3},
        {3, "GETS 0\r", " \t123456\r\nOK\r", 0, 4.56},
        {6, "GETD 0\r", "12345678\rOK\r", 0, 12.34},
        {4, "GETD 0\r", "12345678\rOK\r", 0, 5.678},
        // Tokens too short for the field a point reads.
        {5, "GETS 0\r", "12\rOK\r", -1, unchanged},
        {3, "GETS 0\r", "12345\rOK\r", -1, unchanged},
        {5, "GETS 0\r", "12345\rOK\r", 0, 12.3},
        {6, "GETD 0\r", "OK\r", -1, unchanged},
        {4, "GETD 0\r", "1234567\rOK\r", -1, unchanged},
        {3, "GETS 0\r", "OK\r", -1, unchanged},
        // A field that is not a number reads as 0.
        {5, "GETS 0\r", "abc456\rOK\r", 0, 0.0},
        {4, "GETD 0\r", "1234wxyz\rOK\r", 0, 0.0},
    };
    for (const auto& c : cases) {
        expectRead(c);
        EXPECT_EQ(trace, "") << "the SDP traces nothing";
    }
}

TEST_F(SdpPlugin, EveryPointIsWritten) {
    connect();
    const Write cases[] = {
        {5, 12.34, "VOLT 0123\r"}, {5, 5.0, "VOLT 0050\r"}, {5, 0.04, "VOLT 0000\r"}, {5, -0.04, "VOLT 0000\r"},
        {5, 999.9, "VOLT 9999\r"}, {6, 5.0, "VOLT 0050\r"}, {3, 1.5, "CURR 0150\r"},  {4, 1.5, "CURR 0150\r"},
        {3, 99.99, "CURR 9999\r"}, {0, 1.0, "SOUT 00\r"},   {0, 0.0, "SOUT 01\r"},    {0, -1.0, "SOUT 00\r"},
        {1, 0.5, "SESS \r"},       {1, 0.0, "ENDS \r"},     {1, -1.0, "ENDS \r"},     {2, 1.0, "ccmode 1\r"},
    };
    for (const auto& c : cases) expectWrite(c);

    // Values that do not fit the four digits are refused without a byte on
    // the line.
    peer.clear();
    const double inf = std::numeric_limits<double>::infinity();
    // 1000 V and 100 A both scale to 10000, past four digits, and 999.95 V rounds there too. The
    // error names voltage for points 5 and 6 and current otherwise.
    const std::pair<int, double> refused[] = {
        {5, std::nan("")}, {5, inf}, {5, -inf}, {5, 1e300}, {5, -1.0}, {5, 1000.0}, {6, 999.95},
        {3, std::nan("")}, {3, inf}, {3, -inf}, {4, 1e300}, {3, -1.0}, {3, 100.0},
    };
    for (const auto& [id, value] : refused) {
        std::string error;
        EXPECT_EQ(set(id, value, error), -1) << id << " " << value;
        EXPECT_EQ(error, id >= 5 ? "Voltage out of range" : "Current out of range") << id << " " << value;
    }
    peer.settle();
    EXPECT_EQ(peer.received(), "");
}

TEST_F(SdpPlugin, UnknownPointsAreRefusedWithoutIo) {
    connect();
    // Ids outside 0 to 6 are refused in both directions, with the id in the error text, and the
    // empty received() shows no request went out.
    for (int id : {7, -1, 1000}) {
        double value = 0;
        std::string error;
        EXPECT_EQ(get(id, value, error), -1);
        EXPECT_EQ(error, "Not supported point " + std::to_string(id));
        EXPECT_EQ(set(id, 1.0, error), -1);
        EXPECT_EQ(error, "Not supported point " + std::to_string(id));
    }
    peer.settle();
    EXPECT_EQ(peer.received(), "");
}

// At the plugin's one-second limit, three silent attempts cost at least 3 s; the 4 s bound leaves
// a margin. The error stays empty, so a timeout shows only as -1.
TEST_F(SdpPlugin, SilentSupplyCostsThreeResentAttempts) {
    connect();
    peer.play({{"GETD 0\r", silence()}, {"GETD 0\r", silence()}, {"GETD 0\r", silence()}});
    double value = 7.0;
    std::string error;
    const auto start = Clock::now();
    EXPECT_EQ(get(6, value, error), -1);
    const double elapsed = seconds(Clock::now() - start);
    EXPECT_GE(elapsed, 3.0) << "three reads, each given the whole second";
    EXPECT_LT(elapsed, 3.0 + 1.0);
    EXPECT_EQ(value, 7.0);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(peer.verify());
}

TEST_F(SdpPlugin, SetConfigOpensAndSavesEveryTime) {
    std::string error, printed;
    ASSERT_EQ(setConfig(peer.path(), 3, error, &printed), 0) << error;
    EXPECT_EQ(printed, "COM Port ok\n");
    const std::string file = dir.read(saved);
    EXPECT_NE(file.find(">" + peer.path() + "</item>"), std::string::npos) << file;
    // The file is written before the port opens, which is why it records connected as false.
    EXPECT_NE(file.find("connected=\"false\""), std::string::npos) << "saved while the port is closed";

    // Again with the same document: closed, opened anew, announced again.
    ASSERT_EQ(setConfig(peer.path(), 3, error, &printed), 0) << error;
    EXPECT_EQ(printed, "COM Port ok\n");
    peer.settle();
    EXPECT_EQ(peer.received(), "") << "the supply is told nothing";
}

TEST_F(SdpPlugin, SetConfigFailures) {
    std::string error;
    // Not XML: nothing saved, the port stays closed.
    connect();
    OutputCapture quiet(1);
    EXPECT_EQ(plugin->setConfig("port = COM1", &error), -1);
    EXPECT_EQ(error, "Wrong configuration XML format");
    ::unlink(saved.c_str());
    EXPECT_EQ(plugin->setConfig("<oxautomation><device>", &error), -1);
    EXPECT_FALSE(dir.exists(saved));
    double value = 0;
    const auto start = Clock::now();
    // After the failed configuration the port is closed, so the read fails at once with an empty
    // error.
    EXPECT_EQ(get(0, value, error), -1);
    EXPECT_LT(seconds(Clock::now() - start), 0.5) << "a closed port fails at once";
    EXPECT_EQ(error, "");

    // A port that does not exist: the file is written first.
    EXPECT_EQ(setConfig("/nonexistent/ttyUSB9", 0, error), -1);
    EXPECT_EQ(error, "Open COM port failed.");
    // The file exists although opening failed, so the document is saved before the port is opened.
    EXPECT_TRUE(dir.exists(saved));
    peer.settle();
    EXPECT_EQ(peer.received(), "");
}

TEST_F(SdpPlugin, ConnectedToTheSimulatedSupply) {
    supply.setLoad(10.0);
    supply.attach(peer);
    connect();
    std::string error;
    ASSERT_EQ(set(5, 12.0, error), 0);
    ASSERT_EQ(set(3, 2.0, error), 0);
    ASSERT_EQ(set(0, 1.0, error), 0);
    EXPECT_NE(plugin->config().find("connected=\"true\""), std::string::npos);
    // 12 V into 10 ohms draws 1.2 A, under the 2 A limit, so the voltage holds. Point 4 reads 1.2
    // A, point 6 reads 12 V, and the constant-current point 2 reads 0.
    const std::pair<int, double> expected[] = {{0, 1.0}, {1, 0.0}, {2, 0.0}, {3, 2.0}, {4, 1.2}, {5, 12.0}, {6, 12.0}};
    for (const auto& [id, v] : expected) {
        double value = -1;
        ASSERT_EQ(get(id, value, error), 0) << id;
        EXPECT_DOUBLE_EQ(value, v) << id;
    }
}
