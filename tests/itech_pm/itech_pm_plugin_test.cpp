// The ITECH IT9120 power meter plug-ins as a host sees them: loaded with
// dlopen, driven only through their exports, talking to a pseudo-terminal
// that plays the meter. Built once per plug-in (OXA_ITECH_PM_9120 says
// which): oxa_itech_9120_series allows 1 s per read, the older
// oxa_itech_9121_series 10 s, so the waits for a silent meter are left to the
// 9120 build and to the device tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>

#include "tests/itech_pm/itech_pm_document.h"
#include "tests/support/host_locale.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"

using namespace testsupport;
using namespace std::chrono_literals;
using oxtest::OutputCapture;
using oxtest::Plugin;
using oxtest::ScratchDir;

namespace {

constexpr bool build9120 = OXA_ITECH_PM_9120 != 0;
const std::string stem = build9120 ? "oxa_itech_9120_series" : "oxa_itech_9121_series";
const std::string noError = "0,\"No error\"\n";
const double inf = std::numeric_limits<double>::infinity();

std::string configXml(const std::string& port, const std::string& extraItems = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<oxautomation><device id=\"0\" name=\"ITech IT9120 series Power Meter\"><configuration>"
           "<item name=\"port\" caption=\"Port\" type=\"string\" unit=\"\">" +
           port + "</item>" + extraItems +
           "<item name=\"baudrate\" caption=\"Baudrate\" type=\"int\" unit=\"\">9600</item>"
           "</configuration></device></oxautomation>";
}

// What setConfig says to a meter that takes the clear at once.
Conversation cleared() {
    return {{"SYSTEM:CLEAR \n", silence()}, {"SYSTEM:ERROR?\n", answer(noError)}};
}

// The clear refused once: the command's error query, the command's own
// "SYSTEM:CLEAR" after an instrument error, the next attempt.
Conversation clearRefused(const std::string& refusal) {
    return {{"SYSTEM:CLEAR \n", silence()}, {"SYSTEM:ERROR?\n", answer(refusal)}, {"SYSTEM:CLEAR\n", silence()}};
}

class ItechPmPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        dir.makeDir("automation");
        OutputCapture quiet(1);  // the load announces the module name
        plugin = std::make_unique<Plugin>(OXA_ITECH_PM_PLUGIN);
    }

    void connect() {
        peer.play(cleared());
        std::string error;
        int result = -1;
        {
            OutputCapture quiet(1);  // and not the failure's report
            result = plugin->setConfig(configXml(peer.path()), &error);
        }
        ASSERT_EQ(result, 0) << error;
        ASSERT_TRUE(peer.verify());
        peer.clear();
    }

    // getValue/setValue with an error buffer that starts as "untouched".
    int get(int id, double& value, std::string& error) { return plugin->getValue(id, value, error, "untouched"); }
    double get(int id) {
        double value = -999.0;
        std::string error;
        EXPECT_EQ(get(id, value, error), 0) << id << ": " << error;
        return value;
    }
    int set(int id, double value, std::string& error) { return plugin->setValue(id, value, error, "untouched"); }
    void set(int id, double value) {
        std::string error;
        EXPECT_EQ(set(id, value, error), 0) << id << ": " << error;
    }

    // One array read answered `reply`, expected to succeed.
    double readArray(int id, const std::string& request, const std::string& reply) {
        peer.clear();
        peer.play({{request, answer(reply)}});
        const double value = get(id);
        EXPECT_TRUE(peer.verify());
        return value;
    }
    double harmonic(unsigned index) {
        set(47, index);
        return get(48);
    }

    ScratchDir dir;
    PtyPeer peer;
    std::unique_ptr<Plugin> plugin;
};

std::string numbers(int count, double first = 1.0) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(first + i);
    return text + "\n";
}

}  // namespace

TEST_F(ItechPmPlugin, FreshDocumentAndExports) {
    // Not connected: point 0 fails at once on the closed port.
    EXPECT_EQ(plugin->config(), oxtest::itechPmFreshDocument(build9120));
    EXPECT_EQ(oxtest::definedSymbols(OXA_ITECH_PM_PLUGIN),
              "ox_get_config\nox_get_value\nox_set_config\nox_set_value\n");
}

TEST_F(ItechPmPlugin, ConfigurationFileMessages) {
    // No file yet: only the 9120 build says so on standard error, at the
    // size query and at the copy.
    OutputCapture err(2);
    plugin->config();
    EXPECT_EQ(err.take(), build9120 ? "getConfig file not found\ngetConfig file not found\n" : "");

    std::string error;
    EXPECT_EQ(plugin->setConfig("<oxautomation><device/></oxautomation>", &error), -1);
    EXPECT_EQ(error, build9120 ? "Wrong configuration XML path" : "Wrong configuration XML");

    // A file that cannot be written: setConfig goes on to the port.
    ASSERT_EQ(rmdir((dir.path() + "/automation").c_str()), 0);
    peer.play(cleared());
    OutputCapture out(1);
    OutputCapture err2(2);
    EXPECT_EQ(plugin->setConfig(configXml(peer.path()), &error), 0) << error;
    EXPECT_EQ(out.take(), "COM Port ok\nConnection ready\n");
    EXPECT_EQ(err2.take(), build9120 ? "save_config failed to open file automation/" + stem + ".xml\n" : "");
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechPmPlugin, SetConfigClearsTheMeterAndSaves) {
    // An item merely containing "port" in its name is no port.
    peer.play(cleared());
    std::string error;
    OutputCapture out(1);
    ASSERT_EQ(plugin->setConfig(configXml(peer.path(), "<item name=\"myport\">/nonexistent/tty</item>"), &error), 0)
        << error;
    EXPECT_EQ(out.take(), "COM Port ok\nConnection ready\n");
    EXPECT_TRUE(peer.verify());
    const std::string saved = dir.read("automation/" + stem + ".xml");
    EXPECT_NE(saved.find(">" + peer.path() + "</item>"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("myport"), std::string::npos) << saved;

    // Refused once: success, with the refusal's text kept.
    peer.clear();
    peer.play(clearRefused("-221,\"Settings conflict\"\n") + cleared());
    OutputCapture quiet(1);
    EXPECT_EQ(plugin->setConfig(configXml(peer.path()), &error), 0);
    EXPECT_EQ(error, "\"Settings conflict\"");
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechPmPlugin, ClearRefusedEveryTimeFailsAndLeavesThePortOpen) {
    Conversation refusals;
    for (int i = 0; i < 4 * 3; ++i) refusals = refusals + clearRefused("-221,\"Settings conflict\"\n");
    peer.play(refusals);
    std::string error;
    OutputCapture out(1);
    EXPECT_EQ(plugin->setConfig(configXml(peer.path()), &error), -1);
    EXPECT_EQ(out.take(), "COM Port ok\n");
    EXPECT_EQ(error, "\"Settings conflict\"");
    EXPECT_TRUE(peer.verify());

    // The port stayed open: the meter can be read.
    peer.clear();
    peer.play({{"FETCH:SCALAR:VOLTAGE:RMS?\n", answer("230.1\n")}});
    EXPECT_EQ(get(12), 230.1);
    EXPECT_TRUE(peer.verify());

    // The next setConfig closes it and opens it again.
    connect();
}

TEST_F(ItechPmPlugin, UnopenablePortFailsWithTheFileSaved) {
    std::string error;
    OutputCapture out(1);
    EXPECT_EQ(plugin->setConfig(configXml("/nonexistent/ttyUSB9"), &error), -1);
    EXPECT_EQ(error, "Open COM port failed.");
    EXPECT_EQ(out.take(), "");
    EXPECT_NE(dir.read("automation/" + stem + ".xml").find(">/nonexistent/ttyUSB9</item>"), std::string::npos);
}

TEST_F(ItechPmPlugin, QueryPointsFailBeforeSetConfig) {
    const auto start = Clock::now();
    for (int id : {0, 1, 29}) {
        double value = 7.0;
        std::string error;
        EXPECT_EQ(get(id, value, error), -1) << id;
        EXPECT_EQ(value, 7.0);
        EXPECT_EQ(error, "untouched");
    }
    EXPECT_LT(seconds(Clock::now() - start), 1.0) << "a closed port does not wait for time limits";
    // The points handled inside the driver work at any time.
    EXPECT_EQ(get(47), 0.0);
    EXPECT_EQ(get(48), 0.0) << "no array read yet";
    EXPECT_EQ(get(49), 0.0);
}

TEST_F(ItechPmPlugin, ScalarReads) {
    connect();
    struct Case {
        int id;
        std::string request;
        std::string reply;
        double value;
    };
    const Case cases[] = {
        {0, "SYSTEM:ERROR?\n", noError, 0.0},
        {0, "SYSTEM:ERROR?\n", "-113,\"Undefined header\"\n", -113.0},
        {1, "FETCH:SCALAR:CURRENT:AC?\n", "2.301\n", 2.301},
        {9, "FETCH:SCALAR:CURRENT:PPEAK?\n", "-6.5\n", -6.5},
        {10, "FETCH:SCALAR:VOLT:AC?\n", "229.9\n", 229.9},
        {11, "FETCH:SCALAR:VOLT:DC?\n", "0.02\n", 0.02},
        {12, "FETCH:SCALAR:VOLTAGE:RMS?\n", "230.0\n", 230.0},
        {19, "FETCH:SCALAR:POWER:ACTIVE?\n", "529.2 W\n", 529.2},  // text after the number
        {20, "FETCH:SCALAR:POWER:APPARENT?\n", "5.3E+02\n", 530.0},
        {22, "FETCH:SCALAR:POWER:PFAC?\n", "0.998\nlate bytes", 0.998},  // read along with the line
        {24, "FETCH:SCALAR:FREQ:VOLT?\n", "50.01\n", 50.01},
        {25, "FETCH:SCALAR:FREQ:SSO?\n", "49.99\n", 49.99},
        {28, "FETCH:SCALAR:ENER:NEG?\n", "n/a\n", 0.0},  // no number at all: still a reading
        {30, "FETCH:SCALAR:HARM:CURR:FUND?\n", "1.9\n", 1.9},
        {31, "FETCH:SCALAR:HARM:CURR:THAR?\n", "0.05\n", 5.0},  // "%": times 100
        {35, "FETCH:SCALAR:HARM:VOLT:THAR?\n", "0.031\n", 3.1},
        {39, "FETCH:SCALAR:HARM:POW:THAR?\n", "\n", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request + " -> " + printable(c.reply));
        peer.clear();
        peer.play({{c.request, answer(c.reply)}});
        double value = 123.0;
        std::string error;
        EXPECT_EQ(get(c.id, value, error), 0);
        EXPECT_DOUBLE_EQ(value, c.value);
        EXPECT_EQ(error, "untouched");
        EXPECT_TRUE(peer.verify());
    }
}

TEST_F(ItechPmPlugin, ForceReadoutSwitchesTheFetchRewriteOffAndOn) {
    connect();
    set(49, 2.5);  // any value but 0
    EXPECT_EQ(get(49), 1.0);
    peer.play({{"MEASURE:SCALAR:VOLTAGE:RMS?\n", answer("230.5\n")},
               {"SYSTEM:ERROR?\n", answer(noError)},
               {"MEASURE:SCALAR:HARM:CURR:AMPL?\n", answer("1,2\n")}});
    EXPECT_EQ(get(12), 230.5);
    EXPECT_EQ(get(0), 0.0);
    EXPECT_EQ(get(29), 1.0);
    EXPECT_TRUE(peer.verify());

    set(49, 0.0);
    EXPECT_EQ(get(49), 0.0);
    peer.clear();
    peer.play({{"FETCH:SCALAR:VOLTAGE:RMS?\n", answer("231\n")}, {"SYSTEM:ERROR?\n", answer(noError)}});
    EXPECT_EQ(get(12), 231.0);
    EXPECT_EQ(get(0), 0.0);
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechPmPlugin, HarmonicArrays) {
    connect();
    const std::string amplitude = "FETCH:SCALAR:HARM:CURR:AMPL?\n";

    // 60 numbers: entries 0..50 take the first 51; the read returns the
    // entry at the index (0 so far).
    EXPECT_EQ(readArray(29, amplitude, numbers(60, 101.0)), 101.0);
    EXPECT_EQ(harmonic(50), 151.0) << "entry 50 holds the 51st number";
    EXPECT_EQ(harmonic(7), 108.0);

    // 10 numbers replace entries 0..9 and keep the rest; the read returns the
    // entry at the index, whichever array filled it.
    set(47, 50);
    EXPECT_EQ(readArray(33, "FETCH:SCALAR:HARM:VOLT:AMPL?\n", numbers(10, 1.0)), 151.0);
    EXPECT_EQ(harmonic(9), 10.0);
    EXPECT_EQ(harmonic(10), 111.0);

    // A "%" array: every entry times 100.
    set(47, 1);
    EXPECT_DOUBLE_EQ(readArray(32, "FETCH:SCALAR:HARM:CURR:THD?\n", "0.01,0.025,0.5\n"), 2.5);
    EXPECT_DOUBLE_EQ(harmonic(0), 1.0);
    EXPECT_DOUBLE_EQ(harmonic(2), 50.0);

    // Blanks, commas and line feeds all separate; a carriage return and
    // anything after a number in its piece is ignored.
    set(47, 0);
    EXPECT_EQ(readArray(46, "FETCH:SCALAR:HARM:POW:PHASE:II?\n", "1.5 -2.5,3e1\n4deg 5\r\n"), 1.5);
    const double expected[] = {1.5, -2.5, 30.0, 4.0, 5.0, 6.0};  // entry 5 from the 10-number array
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(harmonic(i), expected[i]) << i;

    // Every array point queries its own array.
    const std::pair<int, std::string> arrays[] = {
        {36, "FETCH:SCALAR:HARM:VOLT:THD?\n"},     {37, "FETCH:SCALAR:HARM:POW:AMPL?\n"},
        {40, "FETCH:SCALAR:HARM:POW:THD?\n"},      {41, "FETCH:SCALAR:HARM:POW:APP?\n"},
        {42, "FETCH:SCALAR:HARM:POW:REAC?\n"},     {43, "FETCH:SCALAR:HARM:POW:PFAC?\n"},
        {44, "FETCH:SCALAR:HARM:POW:PHASE:UU?\n"}, {45, "FETCH:SCALAR:HARM:POW:PHASE:UI?\n"},
    };
    set(47, 0);
    for (const auto& [id, request] : arrays)
        EXPECT_EQ(readArray(id, request, "0.5\n"), id == 36 || id == 40 ? 50 : 0.5);
}

TEST_F(ItechPmPlugin, UnreadableArrayPiecesStopTheRead) {
    connect();
    const std::string request = "FETCH:SCALAR:HARM:POW:AMPL?\n";
    readArray(37, request, numbers(51, 1.0));
    struct Case {
        std::string reply;
        std::string error;
        unsigned written;  // entries 0.. before the piece hold 10, 20, ...
    };
    const Case cases[] = {
        {"10,20,x,40\n", "Harmonic array reply: no number at position 2", 2},
        {"10,,30\n", "Harmonic array reply: no number at position 1", 1},
        {"10 1e400\n", "Harmonic array reply: number out of range at position 1", 1},
        {"1e-400\n", "Harmonic array reply: number out of range at position 0", 0},
        {"\n", "Harmonic array reply: no number at position 0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.reply));
        peer.clear();
        peer.play({{request, answer(c.reply)}});
        double value = 7.0;
        std::string error;
        EXPECT_EQ(get(37, value, error), -1);
        EXPECT_EQ(value, 7.0);
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(peer.verify());
        for (unsigned i = 0; i < c.written; ++i) EXPECT_EQ(harmonic(i), 10.0 * (i + 1)) << i;
        EXPECT_EQ(harmonic(c.written), c.written + 1.0) << "the unreadable piece's entry keeps its value";
        readArray(37, request, numbers(51, 1.0));
    }
}

TEST_F(ItechPmPlugin, HarmonicIndexIsClampedAndNeverUndefined) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, double> cases[] = {{3.0, 3.0},    {3.9, 3.0},   {75.0, 50.0},        {50.0, 50.0},
                                               {49.99, 49.0}, {-0.5, 0.0},  {-5.0, 0.0},         {-inf, 0.0},
                                               {inf, 50.0},   {1e20, 50.0}, {4294967297.0, 50.0}};
    for (const auto& [written, read] : cases) {
        set(47, written);
        EXPECT_EQ(get(47), read) << written;
    }
    set(47, 12.0);
    std::string error;
    EXPECT_EQ(set(47, nan, error), -1);
    EXPECT_EQ(error, "Harmonic index is not a number");
    EXPECT_EQ(get(47), 12.0) << "NaN leaves the index as it was";
}

TEST_F(ItechPmPlugin, OnlyIndexAndForceReadoutCanBeWritten) {
    connect();
    for (int id = 0; id < 50; ++id) {
        if (id == 47 || id == 49) continue;
        std::string error;
        EXPECT_EQ(set(id, 1.0, error), -1) << id;
        EXPECT_EQ(error, "untouched") << id;
    }
    for (int id : {50, -1}) {
        double value = 0.0;
        std::string error;
        EXPECT_EQ(get(id, value, error), -1);
        EXPECT_EQ(error, "Not supported point " + std::to_string(id));
        EXPECT_EQ(set(id, 1.0, error), -1);
        EXPECT_EQ(error, "Not supported point " + std::to_string(id));
    }
    peer.settle();
    EXPECT_EQ(peer.received(), "");
}

TEST_F(ItechPmPlugin, OverlongReplyFailsTheAttemptAtOnce) {
    connect();
    const std::string request = "FETCH:SCALAR:CURRENT:RMS?\n";
    peer.play({{request, overfilling(std::string(2100, '7'), 2048)}, {request, answer("1.5\n")}});
    const auto start = Clock::now();
    EXPECT_EQ(get(3), 1.5);
    EXPECT_LT(seconds(Clock::now() - start), 1.0) << "a full buffer does not wait for the time limit";
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechPmPlugin, StrayLineIsNeverTakenForTheNextReply) {
    connect();
    peer.play({{"FETCH:SCALAR:CURRENT:AC?\n", Reply{{0ms, "1.0\n"}, {30ms, "9.9\n"}}}});
    EXPECT_EQ(get(1), 1.0);
    peer.settle();  // the stray line has come and waits in the port
    peer.play({{"FETCH:SCALAR:CURRENT:DC?\n", answer("2.0\n")}});
    EXPECT_EQ(get(2), 2.0);
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechPmPlugin, LateReplyAgainstEachBuildsTimeLimit) {
    connect();
    const std::string request = "FETCH:SCALAR:VOLTAGE:RMS?\n";
    // 1.5 s late: within the 9121 build's 10 s; the 9120 build gives up its
    // first attempt after 1 s, asks again and takes the late line.
    Conversation conversation{{request, after(1500ms, "230.2\n")}};
    if (build9120) conversation.push_back({request, silence()});
    peer.play(conversation);
    const auto start = Clock::now();
    EXPECT_EQ(get(12), 230.2);
    const double elapsed = seconds(Clock::now() - start);
    EXPECT_GE(elapsed, 1.5);
    EXPECT_LT(elapsed, 1.5 + 1.0);
    EXPECT_TRUE(peer.verify());
    if (build9120) {
        const auto arrivals = peer.arrivals();
        ASSERT_EQ(arrivals.size(), 2u);
        EXPECT_GE(seconds(arrivals[1].at - start), 1.0);
    }
}

#if OXA_ITECH_PM_9120
// The 9121 build's three 10 s attempts are left to the device tests, with a
// short limit.
TEST_F(ItechPmPlugin, SilentMeterAtTheRealTimeLimit) {
    connect();
    const std::string request = "FETCH:SCALAR:CURRENT:AC?\n";
    peer.play({{request, silence()}, {request, silence()}, {request, silence()}});
    double value = 7.0;
    std::string error;
    const auto start = Clock::now();
    EXPECT_EQ(get(1, value, error), -1);
    const double elapsed = seconds(Clock::now() - start);
    EXPECT_GE(elapsed, 3.0) << "three reads, each given the whole second";
    EXPECT_LT(elapsed, 3.0 + 1.0);
    EXPECT_EQ(value, 7.0);
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(peer.verify());
}
#endif

TEST(ItechPmPluginHost, RepliesReadTheSameUnderACommaDecimalLocale) {
    const std::string locale = oxtest::useCommaDecimalLocale();
    if (locale.empty()) GTEST_SKIP() << "no comma-decimal locale is installed and none could be compiled";
    ScratchDir dir;
    dir.makeDir("automation");
    PtyPeer peer;
    OutputCapture quiet(1);
    Plugin plugin(OXA_ITECH_PM_PLUGIN);
    peer.play(cleared() + Conversation{{"FETCH:SCALAR:VOLTAGE:RMS?\n", answer("230.25\n")},
                                       {"FETCH:SCALAR:HARM:CURR:THD?\n", answer("0.5,0.125 1.5\n")}});
    std::string error;
    ASSERT_EQ(plugin.setConfig(configXml(peer.path()), &error), 0) << error;
    double value = 0.0;
    ASSERT_EQ(plugin.getValue(12, value, &error), 0) << error;
    EXPECT_EQ(value, 230.25) << "C locale " << locale;
    ASSERT_EQ(plugin.setValue(47, 1.0, &error), 0) << error;
    ASSERT_EQ(plugin.getValue(32, value, &error), 0) << error;
    EXPECT_EQ(value, 12.5) << "C locale " << locale;
    EXPECT_TRUE(peer.verify());
}
