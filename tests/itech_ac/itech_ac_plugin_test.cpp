// oxa_itech_7300_series as a host sees it: loaded with dlopen, driven only
// through its exports, talking to a pseudo-terminal that plays the supply.
// These run at the product's own time constants (the exports cannot change
// them), so only a few of them wait for time limits, where the timing is
// what is tested.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "tests/sim/itech_ac/itech_ac_simulator.h"
#include "tests/support/host_locale.h"
#include "tests/support/itech_ac_document.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"

using namespace testsupport;
using namespace std::chrono_literals;
using oxtest::OutputCapture;
using oxtest::Plugin;
using oxtest::ScratchDir;

namespace {

const std::string noError = "0,\"No error\"\n";

std::string configXml(const std::string& port, int baudrate = 9600, const std::string& tolerance = "0.1") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<oxautomation version=\"0.0.5\"><device id=\"0\" name=\"ITech IT7300 series Power Supply\">"
           "<configuration>"
           "<item name=\"port\" caption=\"Port\" type=\"string\" unit=\"\">" +
           port +
           "</item>"
           "<item name=\"baudrate\" caption=\"Baudrate\" type=\"int\" unit=\"\">" +
           std::to_string(baudrate) +
           "</item>"
           "<item name=\"voltageTolerance\" caption=\"Real voltage setting tolerance\" type=\"double\" unit=\"V\">" +
           tolerance + "</item></configuration></device></oxautomation>";
}

// What setConfig says to an instrument with an empty error queue.
Conversation setUp() {
    return {
        {"SYSTEM:ERROR?\n", answer(noError)}, {"SYSTEM:REMOTE \n", silence()}, {"SYSTEM:ERROR?\n", answer(noError)}};
}

// A command line followed by the error query, answered `errorLine`.
Conversation commanded(const std::string& line, const std::string& errorLine = noError) {
    return {{line, silence()}, {"SYSTEM:ERROR?\n", answer(errorLine)}};
}

class ItechAcPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        dir.makeDir("automation");
        OutputCapture quiet(1);  // the load announces the module name
        plugin = std::make_unique<Plugin>(OXA_ITECH_AC_PLUGIN);
    }

    // Applies the configuration against the peer, which answers as an
    // instrument with an empty error queue.
    void connect(const std::string& tolerance = "0.1") {
        peer.play(setUp());
        std::string error;
        OutputCapture quiet(1);
        ASSERT_EQ(plugin->setConfig(configXml(peer.path(), 9600, tolerance), &error), 0) << error;
        ASSERT_TRUE(peer.verify());
        peer.clear();
    }

    // getValue/setValue with an error buffer that starts as "untouched".
    int get(int id, double& value, std::string& error) { return plugin->getValue(id, value, error, "untouched"); }
    int set(int id, double value, std::string& error) { return plugin->setValue(id, value, error, "untouched"); }

    ScratchDir dir;
    // Plays the supply where a fixed table cannot (attached by the tests
    // that need it); it outlives the peer, whose thread calls it.
    sim::ItechAcSimulator supply;
    PtyPeer peer;
    std::unique_ptr<Plugin> plugin;
};

}  // namespace

TEST_F(ItechAcPlugin, FreshDocumentAndExports) {
    const std::string expected = oxtest::itechAcFreshDocument();
    // Before any setConfig the port is closed: point 0 fails at once and the
    // device is not connected.
    EXPECT_EQ(plugin->config(), expected);

    for (const char* name : {"ox_allocate", "ox_release"}) {
        auto fn = reinterpret_cast<ox_allocate_fn>(plugin->symbol(name));
        ASSERT_NE(fn, nullptr) << name;
        EXPECT_EQ(fn(5), 0);
    }
    auto callback = reinterpret_cast<ox_register_callback_fn>(plugin->symbol("ox_register_callback"));
    ASSERT_NE(callback, nullptr);
    EXPECT_EQ(callback(1, 2), 0);
    EXPECT_EQ(oxtest::definedSymbols(OXA_ITECH_AC_PLUGIN),
              "ox_allocate\nox_get_config\nox_get_value\nox_register_callback\nox_release\nox_set_config\n"
              "ox_set_value\n");
}

TEST(ItechAcPluginHost, DefaultsDoNotDependOnTheHostsLocale) {
    // A host with a comma-decimal C locale loads the plug-in: the compiled-in
    // defaults (a tolerance of 0.1 V above all) stay what they are.
    const std::string locale = oxtest::useCommaDecimalLocale();
    if (locale.empty()) GTEST_SKIP() << "no comma-decimal locale is installed and none could be compiled";
    ScratchDir dir;
    OutputCapture quiet(1);
    Plugin plugin(OXA_ITECH_AC_PLUGIN);
    quiet.take();
    EXPECT_EQ(plugin.config(), oxtest::itechAcFreshDocument()) << "C locale " << locale;
}

TEST_F(ItechAcPlugin, SetConfigOpensDrainsGoesRemoteAndSaves) {
    peer.play(setUp());
    std::string error;
    OutputCapture out(1);
    ASSERT_EQ(plugin->setConfig(configXml(peer.path(), 19200), &error), 0) << error;
    EXPECT_NE(out.take().find("COM Port ok\n"), std::string::npos);
    EXPECT_TRUE(peer.verify());
    std::string saved = dir.read("automation/oxa_itech_7300_series.xml");
    EXPECT_NE(saved.find(">" + peer.path() + "</item>"), std::string::npos) << saved;
    EXPECT_NE(saved.find(">19200</item>"), std::string::npos) << saved;

    // The document now asks the instrument: size query and copy both read
    // the output state.
    peer.clear();
    peer.play({{"OUTPUT:STATE?\n", answer("1\n")}, {"OUTPUT:STATE?\n", answer("1\n")}});
    EXPECT_NE(plugin->config().find("connected=\"true\""), std::string::npos);
    EXPECT_TRUE(peer.verify());

    // Applied again: the port is closed and opened anew, the file rewritten.
    peer.clear();
    peer.play(setUp());
    OutputCapture quiet(1);
    ASSERT_EQ(plugin->setConfig(configXml(peer.path(), 4800), &error), 0) << error;
    EXPECT_TRUE(peer.verify());
    EXPECT_NE(dir.read("automation/oxa_itech_7300_series.xml").find(">4800</item>"), std::string::npos);
}

TEST_F(ItechAcPlugin, PortNamesAndOpenFailure) {
    std::string error;
    OutputCapture quiet(1);
    EXPECT_EQ(plugin->setConfig(configXml("/nonexistent/ttyUSB9"), &error), -1);
    EXPECT_EQ(error, "Open COM port failed.");
    EXPECT_TRUE(dir.exists("automation/oxa_itech_7300_series.xml")) << "saved before the port is opened";

    // COMn finds its entry in OXA_PORT_DIR.
    dir.makeDir("ports");
    ASSERT_EQ(symlink(peer.path().c_str(), (dir.path() + "/ports/COM3").c_str()), 0);
    setenv("OXA_PORT_DIR", (dir.path() + "/ports").c_str(), 1);
    peer.play(setUp());
    EXPECT_EQ(plugin->setConfig(configXml("COM3"), &error), 0) << error;
    EXPECT_TRUE(peer.verify());
    unsetenv("OXA_PORT_DIR");

    // A rate the port cannot take, in the port library's words.
    peer.clear();
    for (int baud : {0, -9600}) {
        EXPECT_EQ(plugin->setConfig(configXml(peer.path(), baud), &error), -1) << baud;
        EXPECT_EQ(error, "set_option: Invalid argument") << baud;
    }
    EXPECT_EQ(peer.received(), "");
}

TEST_F(ItechAcPlugin, ErrorQueueIsDrainedBeforeRemoteMode) {
    peer.play(Conversation{{"SYSTEM:ERROR?\n", answer("-100,\"Command error\"\n")},
                           {"SYSTEM:ERROR?\n", answer("garbage\n")},
                           {"SYSTEM:ERROR?\n", answer("-222,\"Data out of range\"\n")}} +
              setUp());
    std::string error;
    OutputCapture quiet(1);
    OutputCapture err(2);
    ASSERT_EQ(plugin->setConfig(configXml(peer.path()), &error), 0) << error;
    EXPECT_EQ(err.take(),
              "0 -100,\"Command error\"\n"
              "ITechAC communication error (response format)\n"
              "1 ITechAC communication error (response format)\n"
              "2 -222,\"Data out of range\"\n");
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechAcPlugin, HundredErrorsWithinTheDrainLimitDoNotStopSetup) {
    Conversation conversation;
    for (int i = 0; i < 100; ++i) conversation.push_back({"SYSTEM:ERROR?\n", answer("-350,\"Queue overflow\"\n")});
    // The 101st query is never sent: remote mode follows directly.
    peer.play(conversation + commanded("SYSTEM:REMOTE \n"));
    std::string error;
    OutputCapture quiet(1);
    OutputCapture err(2);
    ASSERT_EQ(plugin->setConfig(configXml(peer.path()), &error), 0) << error;
    EXPECT_NE(err.take().find("\n99 -350,\"Queue overflow\"\n"), std::string::npos);
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechAcPlugin, ErrorsForMoreThanFiveSecondsFailSetup) {
    supply.floodErrors(-1);
    supply.setReplyDelay(100ms);  // 100 answers would take twice the drain limit
    supply.attach(peer);
    std::string error;
    OutputCapture quiet(1);
    OutputCapture err(2);
    const auto start = Clock::now();
    EXPECT_EQ(plugin->setConfig(configXml(peer.path()), &error), -1);
    const double elapsed = seconds(Clock::now() - start);
    EXPECT_GT(elapsed, 5.0);
    EXPECT_LT(elapsed, 5.0 + 1.5);
    EXPECT_EQ(error, "-100,\"Command error\"");
    const std::string printed = err.take();
    EXPECT_EQ(printed.find("SYSTEM:REMOTE"), std::string::npos);
    EXPECT_EQ(peer.received().find("SYSTEM:REMOTE"), std::string::npos) << "no remote mode after a failed drain";
}

TEST_F(ItechAcPlugin, RemoteModeIsTriedFourTimes) {
    // Refused three times (each refusal is a command with its own three
    // attempts), accepted the fourth time.
    const std::string refusal = "-221,\"Settings conflict\"\n";
    Conversation refused;
    for (int i = 0; i < 3; ++i)
        refused = refused + commanded("SYSTEM:REMOTE \n", refusal) + Conversation{{"SYSTEM:CLEAR\n", silence()}};
    peer.play(Conversation{{"SYSTEM:ERROR?\n", answer(noError)}} + refused + refused + refused +
              commanded("SYSTEM:REMOTE \n"));
    std::string error;
    OutputCapture quiet(1);
    EXPECT_EQ(plugin->setConfig(configXml(peer.path()), &error), 0);
    EXPECT_EQ(error, "\"Settings conflict\"") << "a later success keeps the text";
    EXPECT_TRUE(peer.verify());

    peer.clear();
    peer.play(Conversation{{"SYSTEM:ERROR?\n", answer(noError)}} + refused + refused + refused + refused);
    EXPECT_EQ(plugin->setConfig(configXml(peer.path()), &error), -1);
    EXPECT_EQ(error, "\"Settings conflict\"");
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechAcPlugin, EveryPointIsRead) {
    connect();
    struct Case {
        int id;
        std::string request;
        std::string reply;
        int result;
        double value;  // NaN: left as it was
    };
    const double unchanged = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0, "OUTPUT:STATE?\n", "1\n", 0, 1.0},
        {0, "OUTPUT:STATE?\n", "on\n", 0, 1.0},
        {0, "OUTPUT:STATE?\n", "0\n", 0, 0.0},
        {0, "OUTPUT:STATE?\n", "off\n", 0, 0.0},
        {0, "OUTPUT:STATE?\n", "ON\n", -1, unchanged},
        {0, "OUTPUT:STATE?\n", "1 \n", -1, unchanged},
        {1, "MEASURE:SCALAR:CURRENT:AC?\n", "2.301\n", 0, 2.301},
        {2, "SOURCE:VOLTAGE?\n", "230.000\n", 0, 230.0},
        {2, "SOURCE:VOLTAGE?\n", "abc\n", 0, 0.0},
        {3, "MEASURE:SCALAR:VOLTAGE:AC?\n", "229.97V\n", 0, 229.97},
        {4, "MEASURE:SCALAR:POWER:AC:REAL?\n", "529.2\n", 0, 529.2},
        {5, "MEASURE:SCALAR:POWER:AC:APPARENT?\n", "530.1\n", 0, 530.1},
        {6, "MEASURE:SCALAR:POWER:AC:PFACTOR?\n", "0.998\n", 0, 0.998},
        {7, "SOURCE:PHASE:START?\n", "90.0\n", 0, 90.0},
        {8, "MEASURE:SCALAR:FREQUENCY?\n", "50.01\n", 0, 50.01},
        {9, "CONFIG:DIMMER:MODE?\n", "LEAD\n", 0, 1.0},
        {9, "CONFIG:DIMMER:MODE?\n", "trail\n", 0, 2.0},
        {9, "CONFIG:DIMMER:MODE?\n", "OFF\n", 0, 0.0},
        {9, "CONFIG:DIMMER:MODE?\n", "TRAIL,LEAD\n", 0, 1.0},
        {9, "CONFIG:DIMMER:MODE?\n", "2\n", -1, 0.0},
        {10, "SOURCE:DIMMER:PHASE?\n", "45.5\n", 0, 45.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request + " -> " + c.reply);
        peer.clear();
        peer.play({{c.request, answer(c.reply)}});
        double value = 123.0;
        std::string error;
        EXPECT_EQ(get(c.id, value, error), c.result);
        EXPECT_EQ(value, std::isnan(c.value) ? 123.0 : c.value);
        EXPECT_EQ(error, "untouched");
        EXPECT_TRUE(peer.verify());
    }
}

TEST_F(ItechAcPlugin, EveryPointIsWritten) {
    connect();
    struct Case {
        int id;
        double value;
        std::string line;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0, 1.0, "OUTPUT:STATE 1\n"},
        {0, 0.5, "OUTPUT:STATE 1\n"},
        {0, -2.0, "OUTPUT:STATE 1\n"},
        {0, 0.0, "OUTPUT:STATE 0\n"},
        {2, 230.5, "SOURCE:VOLTAGE 230.5\n"},
        {2, 12.0, "SOURCE:VOLTAGE 12\n"},
        {2, 1234567.0, "SOURCE:VOLTAGE 1.23457e+06\n"},
        {4, 5.0, " 5\n"},  // a read-only point sends its empty command word as it is
        {7, 90.0, "SOURCE:PHASE:START 90\n"},
        {8, 60.0, "SOURCE:FREQUENCY:IMMEDIATE 60\n"},
        {9, 0.0, "CONFIG:DIMMER:MODE OFF\n"},
        {9, 1.0, "CONFIG:DIMMER:MODE LEAD\n"},
        {9, 1.9, "CONFIG:DIMMER:MODE LEAD\n"},
        {9, 2.0, "CONFIG:DIMMER:MODE TRAIL\n"},
        {9, -0.5, "CONFIG:DIMMER:MODE OFF\n"},
        {10, 45.5, "SOURCE:DIMMER:PHASE 45.5\n"},
        {10, nan, "SOURCE:DIMMER:PHASE nan\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        peer.clear();
        peer.play(commanded(c.line));
        std::string error;
        EXPECT_EQ(set(c.id, c.value, error), 0);
        EXPECT_EQ(error, "untouched");
        EXPECT_TRUE(peer.verify());
    }

    // Dimmer modes that name no mode are refused without a byte on the line.
    peer.clear();
    for (double mode : {3.0, -1.0, 2.9999 + 0.5, nan, std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
        std::string error;
        EXPECT_EQ(set(9, mode, error), -1) << mode;
        EXPECT_EQ(error, "Wrong dimmer mode") << mode;
    }
    peer.settle();
    EXPECT_EQ(peer.received(), "");
}

TEST_F(ItechAcPlugin, UnknownPointsAreRefusedWithoutIo) {
    connect();
    for (int id : {11, -1, 1000}) {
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

TEST_F(ItechAcPlugin, RejectedCommandsAreRetriedWithSystemClear) {
    connect();
    // Refused once, then accepted: success, and the refusal's text remains.
    peer.play(commanded("SOURCE:VOLTAGE 400\n", "-222,\"Data out of range\"\n") +
              Conversation{{"SYSTEM:CLEAR\n", silence()}} + commanded("SOURCE:VOLTAGE 400\n"));
    std::string error;
    EXPECT_EQ(set(2, 400.0, error), 0);
    EXPECT_EQ(error, "\"Data out of range\"");
    EXPECT_TRUE(peer.verify());

    // An error query answered with nonsense three times.
    peer.clear();
    peer.play(commanded("SOURCE:VOLTAGE 10\n", "OK\n") + commanded("SOURCE:VOLTAGE 10\n", "0,\n") +
              commanded("SOURCE:VOLTAGE 10\n", "+0,fine\n"));
    EXPECT_EQ(set(2, 10.0, error), -1);
    EXPECT_EQ(error, "Wrong reponse");
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechAcPlugin, SilentInstrumentGetsThreeFullAttempts) {
    connect();
    peer.play({{"OUTPUT:STATE?\n", silence()}, {"OUTPUT:STATE?\n", silence()}, {"OUTPUT:STATE?\n", silence()}});
    double value = 7.0;
    std::string error;
    const auto start = Clock::now();
    EXPECT_EQ(get(0, value, error), -1);
    const double elapsed = seconds(Clock::now() - start);
    EXPECT_GE(elapsed, 3.0) << "three reads, each given the whole second";
    EXPECT_LT(elapsed, 3.0 + 1.0);
    EXPECT_EQ(value, 7.0);
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechAcPlugin, RealVoltageSettlesWithinTheToleranceBounds) {
    connect("0.25");  // exact in binary, so that readings lie on the bounds
    const std::string measure = "MEASURE:SCALAR:VOLTAGE:AC?\n";
    // Upper bound: first reading, a moved reading at once, then after the
    // half-second pause a reading exactly at target + tolerance.
    peer.play(commanded("SOURCE:VOLTAGE 10\n") +
              Conversation{{measure, answer("0.000\n")}, {measure, answer("9.5\n")}, {measure, answer("10.25\n")}});
    std::string error;
    OutputCapture out(1);
    auto start = Clock::now();
    EXPECT_EQ(set(3, 10.0, error), 0);
    EXPECT_EQ(out.take(), "set value 10");
    EXPECT_EQ(error, "untouched");
    ASSERT_TRUE(peer.verify());
    auto arrivals = peer.arrivals();
    ASSERT_EQ(arrivals.size(), 5u);
    // The exact timing is the settling unit tests'; here, on a machine that
    // may be loaded, only the lower bounds are exact.
    EXPECT_LT(seconds(arrivals[3].at - start), 0.5 + 1.0) << "first loop reading without the pause";
    EXPECT_GE(seconds(arrivals[4].at - start), 0.5) << "second loop reading after the pause";

    // Lower bound, already there: no pause at all.
    peer.clear();
    peer.play(commanded("SOURCE:VOLTAGE 10\n") +
              Conversation{{measure, answer("9.75\n")}, {measure, answer("9.75\n")}});
    start = Clock::now();
    OutputCapture quiet(1);
    EXPECT_EQ(set(3, 10.0, error), 0);
    EXPECT_LT(seconds(Clock::now() - start), 0.5 + 1.0);
    EXPECT_TRUE(peer.verify());

    // realCurrent settles on the current reading with the same tolerance.
    peer.clear();
    peer.play(commanded(" 2\n") + Conversation{{"MEASURE:SCALAR:CURRENT:AC?\n", answer("2.25\n")},
                                               {"MEASURE:SCALAR:CURRENT:AC?\n", answer("2.25\n")}});
    EXPECT_EQ(set(1, 2.0, error), 0);
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechAcPlugin, RejectedSetCommandWithOutputAlreadyThereSucceeds) {
    connect();
    const std::string refusal = "-221,\"Settings conflict\"\n";
    Conversation refused;
    for (int i = 0; i < 3; ++i)
        refused = refused + commanded("SOURCE:VOLTAGE 230\n", refusal) + Conversation{{"SYSTEM:CLEAR\n", silence()}};
    peer.play(refused + Conversation{{"MEASURE:SCALAR:VOLTAGE:AC?\n", answer("230.05\n")},
                                     {"MEASURE:SCALAR:VOLTAGE:AC?\n", answer("230.05\n")}});
    std::string error;
    OutputCapture quiet(1);
    EXPECT_EQ(set(3, 230.0, error), 0);
    EXPECT_EQ(error, "\"Settings conflict\"");
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechAcPlugin, StuckOutputTimesOutOneSecondAfterTheStart) {
    connect();
    supply.setOutput(true);
    supply.stickAt(100.0);
    supply.attach(peer);
    std::string error;
    OutputCapture out(1);
    const auto start = Clock::now();
    EXPECT_EQ(set(3, 230.0, error), -2);
    const double elapsed = seconds(Clock::now() - start);
    EXPECT_GE(elapsed, 1.0);
    // A busy machine adds its slow exchanges around the window, seconds at
    // most; a longer call has a longer window, or one that readings which
    // do not move have restarted.
    EXPECT_LT(elapsed, 1.0 + 4.0);
    EXPECT_EQ(error, "Value set timeout");
    EXPECT_EQ(out.take(), "set value 230");
    EXPECT_EQ(supply.state().programmedVoltage, 230.0) << "the target stays programmed";
}

TEST_F(ItechAcPlugin, RampingOutputIsGivenTimeWhileItMoves) {
    connect();
    supply.setOutput(true);
    supply.ramp(4.0);  // 0 -> 6 V takes 1.5 s, longer than the window
    supply.attach(peer);
    std::string error;
    OutputCapture quiet(1);
    const auto start = Clock::now();
    EXPECT_EQ(set(3, 6.0, error), 0) << error;
    const double elapsed = seconds(Clock::now() - start);
    EXPECT_GT(elapsed, 1.3);
    EXPECT_LT(elapsed, 1.5 + 1.0);
}
