// oxa_pololu_maestro as a host sees it: loaded with dlopen, driven only
// through its exports, talking to a pseudo-terminal that plays the servo
// controller. The plug-in's time limit is the real 500 ms per write and per
// reply byte, so only the tests about silence wait for it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

#include "tests/sim/pololu_maestro/maestro_simulator.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sim_program.h"

using namespace testsupport;
using namespace std::chrono_literals;
using oxtest::OutputCapture;
using oxtest::Plugin;
using oxtest::ScratchDir;

namespace {

// Bytes from their values: bytes({0x84, 0x03, 0x70, 0x2E}).
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    // Values from 128 to 255 become negative chars, but they keep the same byte.
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// Thirty-nine points: ids 0 to 2 are the controller-wide points, and then each of 12 channels has
// target, speed and acceleration. Channel c therefore has ids 3+3c, 4+3c and 5+3c. The text is
// compared byte for byte with what the plug-in produces, attribute values included.
const std::string pointsXml =
    "<points>"
    "<point id=\"0\" name=\"get_moving_state\" caption=\"Get Moving State\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"true\"/>"
    "<point id=\"1\" name=\"get_errors\" caption=\"Get Errors\" default=\"0\" unit=\"\" type=\"unsinged int\" "
    "readonly=\"true\"/>"
    "<point id=\"2\" name=\"go_home\" caption=\"Go Home\" default=\"0\" unit=\"trigger\" type=\"bool\" "
    "readonly=\"true\"/>"
    "<point id=\"3\" name=\"set_target_0\" caption=\"Target 0\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"4\" name=\"set_speed_0\" caption=\"Set Speed 0\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"5\" name=\"set_acceleration_0\" caption=\"Set Acceleration 0\" default=\"0\" unit=\"\" "
    "type=\"double\" readonly=\"false\"/>"
    "<point id=\"6\" name=\"set_target_1\" caption=\"Target 1\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"7\" name=\"set_speed_1\" caption=\"Set Speed 1\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"8\" name=\"set_acceleration_1\" caption=\"Set Acceleration 1\" default=\"0\" unit=\"\" "
    "type=\"double\" readonly=\"false\"/>"
    "<point id=\"9\" name=\"set_target_2\" caption=\"Target 2\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"10\" name=\"set_speed_2\" caption=\"Set Speed 2\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"11\" name=\"set_acceleration_2\" caption=\"Set Acceleration 2\" default=\"0\" unit=\"\" "
    "type=\"double\" readonly=\"false\"/>"
    "<point id=\"12\" name=\"set_target_3\" caption=\"Target 3\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"13\" name=\"set_speed_3\" caption=\"Set Speed 3\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"14\" name=\"set_acceleration_3\" caption=\"Set Acceleration 3\" default=\"0\" unit=\"\" "
    "type=\"double\" readonly=\"false\"/>"
    "<point id=\"15\" name=\"set_target_4\" caption=\"Target 4\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"16\" name=\"set_speed_4\" caption=\"Set Speed 4\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"17\" name=\"set_acceleration_4\" caption=\"Set Acceleration 4\" default=\"0\" unit=\"\" "
    "type=\"double\" readonly=\"false\"/>"
    "<point id=\"18\" name=\"set_target_5\" caption=\"Target 5\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"19\" name=\"set_speed_5\" caption=\"Set Speed 5\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"20\" name=\"set_acceleration_5\" caption=\"Set Acceleration 5\" default=\"0\" unit=\"\" "
    "type=\"double\" readonly=\"false\"/>"
    "<point id=\"21\" name=\"set_target_6\" caption=\"Target 6\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"22\" name=\"set_speed_6\" caption=\"Set Speed 6\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"23\" name=\"set_acceleration_6\" caption=\"Set Acceleration 6\" default=\"0\" unit=\"\" "
    "type=\"double\" readonly=\"false\"/>"
    "<point id=\"24\" name=\"set_target_7\" caption=\"Target 7\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"25\" name=\"set_speed_7\" caption=\"Set Speed 7\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"26\" name=\"set_acceleration_7\" caption=\"Set Acceleration 7\" default=\"0\" unit=\"\" "
    "type=\"double\" readonly=\"false\"/>"
    "<point id=\"27\" name=\"set_target_8\" caption=\"Target 8\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"28\" name=\"set_speed_8\" caption=\"Set Speed 8\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"29\" name=\"set_acceleration_8\" caption=\"Set Acceleration 8\" default=\"0\" unit=\"\" "
    "type=\"double\" readonly=\"false\"/>"
    "<point id=\"30\" name=\"set_target_9\" caption=\"Target 9\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"31\" name=\"set_speed_9\" caption=\"Set Speed 9\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"32\" name=\"set_acceleration_9\" caption=\"Set Acceleration 9\" default=\"0\" unit=\"\" "
    "type=\"double\" readonly=\"false\"/>"
    "<point id=\"33\" name=\"set_target_10\" caption=\"Target 10\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"34\" name=\"set_speed_10\" caption=\"Set Speed 10\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"35\" name=\"set_acceleration_10\" caption=\"Set Acceleration 10\" default=\"0\" unit=\"\" "
    "type=\"double\" readonly=\"false\"/>"
    "<point id=\"36\" name=\"set_target_11\" caption=\"Target 11\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"37\" name=\"set_speed_11\" caption=\"Set Speed 11\" default=\"0\" unit=\"\" type=\"double\" "
    "readonly=\"false\"/>"
    "<point id=\"38\" name=\"set_acceleration_11\" caption=\"Set Acceleration 11\" default=\"0\" unit=\"\" "
    "type=\"double\" readonly=\"false\"/>"
    "</points>";

// The whole document that config() returns and that the plug-in writes to
// automation/oxa_pololu_maestro.xml. Only the port, the channels item and the connected attribute
// vary.
std::string document(const std::string& port, int channels, bool connected) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<oxautomation version=\"0.0.1\"><device id=\"0\" name=\"Qerno PololuMaestro Servo Controller\" "
           "connected=\"" +
           std::string(connected ? "true" : "false") +
           "\"><configuration>"
           "<item name=\"port\" caption=\"Pololu Command Port\" type=\"string\" unit=\"\">" +
           port +
           "</item>"
           "<item name=\"channels\" caption=\"Number of channels\" type=\"int\" unit=\"\">" +
           std::to_string(channels) + "</item></configuration>" + pointsXml + "</device></oxautomation>";
}

// What a host sends back: the items, and any more elements it likes.
std::string configXml(const std::string& port, const std::string& more = "") {
    // Only the port item is required; `more` is inserted inside <configuration> after it.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<oxautomation version=\"0.0.1\"><device id=\"0\" name=\"Qerno PololuMaestro Servo Controller\">"
           "<configuration><item name=\"port\">" +
           port + "</item>" + more + "</configuration></device></oxautomation>";
}

class MaestroPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        dir.makeDir("automation");
        // Descriptor 1 is standard output; capturing it keeps the load's announcement out of the
        // test log.
        OutputCapture quiet(1);  // the load announces the module name
        plugin = std::make_unique<Plugin>(OXA_POLOLU_MAESTRO_PLUGIN);
    }

    // Opens the peer's side; the controller is sent nothing.
    void connect() {
        std::string error;
        OutputCapture quiet(1);
        // A status of 0 means the port opened. The captured "COM Port ok" line is dropped.
        ASSERT_EQ(plugin->setConfig(configXml(peer.path()), &error), 0) << error;
    }

    // getValue/setValue as a host makes them (oxtest::ValueCall); what the
    // call prints goes to `printed`.
    int get(int id, double& value, std::string& error) {
        const oxtest::ValueCall call = oxtest::callGetValue(*plugin, id, value);
        // The value the host record holds after the call is copied back. This is how the tests see
        // that a failed query leaves the caller's value as it was.
        value = call.value;
        error = call.error;
        printed = call.printed;
        return call.status;
    }
    int set(int id, double value, std::string& error) {
        const oxtest::ValueCall call = oxtest::callSetValue(*plugin, id, value);
        error = call.error;
        printed = call.printed;
        return call.status;
    }

    // Standard output of the last get or set, such as the "Channels 3" line a setting prints.
    std::string printed;

    // Members are destroyed in reverse order, so the plug-in is unloaded before the peer's
    // terminal and the scratch folder go away.
    ScratchDir dir;
    PtyPeer peer;
    std::unique_ptr<Plugin> plugin;
};

}  // namespace

TEST_F(MaestroPlugin, FreshDocumentAndExports) {
    // The port is closed until configured: channel 0 cannot be read.
    EXPECT_EQ(plugin->config(), document("COM1", 12, false));
    // Only these four symbols are defined by the library.
    EXPECT_EQ(oxtest::definedSymbols(OXA_POLOLU_MAESTRO_PLUGIN),
              "ox_get_config\nox_get_value\nox_set_config\nox_set_value\n");
}

TEST_F(MaestroPlugin, SettingsSendTheirFrames) {
    struct Case {
        int id;
        double value;
        std::string frame;
        const char* channel;  // as printed
    };
    // A setting is 0x84 (target), 0x87 (speed) or 0x89 (acceleration), then the channel, then the
    // value in 7-bit low and high parts. For 6000: 6000 & 0x7F = 0x70 and 6000 >> 7 = 0x2E. 20000
    // keeps its low 14 bits, 3616, giving 0x20 0x1C. Acceleration keeps 8 bits: 300 becomes 44
    // (0x2C 0x00) and 255 becomes 0x7F 0x01. The value is truncated toward zero first, so -0.9
    // sends 0, and -1 sends all 14 low bits set.
    const Case cases[] = {
        {12, 6000, bytes({0x84, 0x03, 0x70, 0x2E}), "3"},          // set_target_3
        {5, 300, bytes({0x89, 0x00, 0x2C, 0x00}), "0"},            // acceleration: low 8 bits
        {3, 6000.9, bytes({0x84, 0x00, 0x70, 0x2E}), "0"},         // truncated
        {3, 20000, bytes({0x84, 0x00, 0x20, 0x1C}), "0"},          // low 14 bits
        {7, 100, bytes({0x87, 0x01, 0x64, 0x00}), "1"},            // set_speed_1
        {38, 255, bytes({0x89, 0x0B, 0x7F, 0x01}), "11"},          // set_acceleration_11
        {3, -1, bytes({0x84, 0x00, 0x7F, 0x7F}), "0"},             // negative: its low bits
        {6, -0.9, bytes({0x84, 0x01, 0x00, 0x00}), "1"},           // truncated toward zero
        {3, 2147483647.9, bytes({0x84, 0x00, 0x7F, 0x7F}), "0"},   // the largest int
        {3, -2147483648.9, bytes({0x84, 0x00, 0x00, 0x00}), "0"},  // the smallest int
    };
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " <- " + std::to_string(c.value));
        // Clearing the peer first keeps what one case sent from being checked against the next
        // case's expected bytes.
        peer.clear();
        // Each play step pairs the bytes the peer expects with how it answers; silence() answers
        // nothing.
        peer.play({{c.frame, silence()}});
        std::string error;
        EXPECT_EQ(set(c.id, c.value, error), 0) << error;
        // A successful call does not touch the error text the helper put in.
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(printed, std::string("Channels ") + c.channel + "\n");
        EXPECT_TRUE(peer.verify());
    }
}

TEST_F(MaestroPlugin, ValuesWithoutAnIntegerAreRefused) {
    // The values around them show the limit: 2147483647.9 truncates to an int and is sent, while
    // 2147483648.0, the infinities and NaN have no int.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             1e10,
                             -1e10,
                             2147483648.0};
    connect();
    for (int id : {3, 4, 5}) {
        for (double value : values) {
            SCOPED_TRACE(std::to_string(id) + " <- " + std::to_string(value));
            std::string error;
            EXPECT_EQ(set(id, value, error), -1);
            EXPECT_EQ(error, "Value out of range");
        }
    }
    peer.settle();
    // settle() lets any late bytes arrive before checking that none came, since a refusal must not
    // reach the port.
    EXPECT_EQ(peer.received(), "") << "nothing is sent";
}

TEST_F(MaestroPlugin, QueriesReadTheirReplies) {
    struct Case {
        int id;
        std::string request;
        std::string reply;
        double value;
    };
    // Each query is a Get Position (0x90 and the channel), Get Errors (0xA1) or Get Moving State
    // (0x93). Two-byte replies are low byte first: 0x70 0x17 is 0x1770, 6000, and 0x00 0x10 is
    // 4096. For a channel's target, speed and acceleration points alike, the query reads the
    // position.
    const Case cases[] = {
        {12, bytes({0x90, 0x03}), bytes({0x70, 0x17}), 6000},  // set_target_3: channel 3's position
        {9, bytes({0x90, 0x02}), bytes({0x00, 0x10}), 4096},   // set_target_2
        {10, bytes({0x90, 0x02}), bytes({0x00, 0x10}), 4096},  // set_speed_2: the position too
        {11, bytes({0x90, 0x02}), bytes({0x00, 0x10}), 4096},  // set_acceleration_2
        {1, bytes({0xA1}), bytes({0x01, 0x00}), 1},            // get_errors
        {1, bytes({0xA1}), bytes({0xFF, 0xFF}), 65535},
        {0, bytes({0x93}), bytes({0x01}), 1},  // get_moving_state
        {0, bytes({0x93}), bytes({0x00}), 0},
    };
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        peer.clear();
        peer.play({{c.request, answer(c.reply)}});
        std::string error;
        // -7 is never a reply, so an unchanged value would show.
        double value = -7;
        EXPECT_EQ(get(c.id, value, error), 0) << error;
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(error, "untouched");
        EXPECT_TRUE(peer.verify());
    }
}

TEST_F(MaestroPlugin, ClosedPortFailsAtItsOneWrite) {
    std::string error;
    double value = 123;
    // No connect(): the port is still closed.
    const auto start = Clock::now();
    EXPECT_EQ(get(12, value, error), -1);
    EXPECT_EQ(error, "Write command failed");
    EXPECT_EQ(value, 123) << "a failed query reads nothing";
    EXPECT_EQ(get(1, value, error), -1);
    EXPECT_EQ(error, "Write command failed");
    EXPECT_EQ(set(12, 6000, error), -1);
    EXPECT_EQ(error, "Write command failed");
    // A single 500 ms wait would exceed 0.4 s, so each failure came from the write with no retry.
    EXPECT_LT(seconds(Clock::now() - start), 0.4) << "no retries after a failed write";
}

TEST_F(MaestroPlugin, SilenceGivesThreeFramesAndReadTimeout) {
    connect();
    // The same request is expected three times, and each is left unanswered.
    for (int i = 0; i < 3; ++i) peer.play({{bytes({0x90, 0x00}), silence()}});
    std::string error;
    double value = 123;
    const auto start = Clock::now();
    EXPECT_EQ(get(3, value, error), -1);
    const double elapsed = seconds(Clock::now() - start);
    EXPECT_EQ(error, "Read timeout");
    EXPECT_EQ(value, 123) << "a failed query reads nothing";
    // Three attempts at 500 ms each make about 1.5 s. The upper bound leaves room for scheduling
    // but not for a fourth attempt.
    EXPECT_GT(elapsed, 1.45);
    EXPECT_LT(elapsed, 2.5);
    EXPECT_TRUE(peer.verify());
}

TEST_F(MaestroPlugin, ReplyCutAfterOneByteIsTriedThreeTimes) {
    connect();
    // Each attempt gets only the first byte of the two-byte reply.
    for (int i = 0; i < 3; ++i) peer.play({{bytes({0xA1}), answer(bytes({0x01}))}});
    std::string error;
    double value = 123;
    const auto start = Clock::now();
    EXPECT_EQ(get(1, value, error), -1);
    const double elapsed = seconds(Clock::now() - start);
    EXPECT_EQ(error, "Read timeout");
    EXPECT_EQ(value, 123);
    EXPECT_GT(elapsed, 1.45) << "each attempt waits for its second byte";
    EXPECT_LT(elapsed, 2.5);
    EXPECT_TRUE(peer.verify());
}

TEST_F(MaestroPlugin, LateBytesAreNeverMisread) {
    connect();
    // The first reply comes after its read gave up, while the second attempt
    // waits (once its request is in): the second attempt reads it, and the
    // second reply arrives unasked. A stray byte follows the next reply.
    // Neither may start the reply of the query after it.
    const std::string reply = bytes({0x70, 0x17});
    // The first request goes unanswered. The second request is answered twice by the same two
    // bytes.
    peer.play({{bytes({0x90, 0x00}), silence()}, {bytes({0x90, 0x00}), Reply{{0ms, reply}, {0ms, reply}}}});
    std::string error;
    double value = 0;
    EXPECT_EQ(get(3, value, error), 0) << error;
    // 0x70 0x17 read as a position gives 6000.
    EXPECT_EQ(value, 6000);
    ASSERT_TRUE(peer.waitArrived(reply.size()));  // the second reply is waiting in the driver's input now

    // The errors reply carries an extra 0xAA after its two bytes. The moving-state query that
    // follows gets one byte.
    peer.play({{bytes({0xA1}), answer(bytes({0x01, 0x00, 0xAA}))}, {bytes({0x93}), answer(bytes({0x01}))}});
    EXPECT_EQ(get(1, value, error), 0) << error;
    // The errors query returns 1, so the two bytes 0x70 0x17 still waiting from before were not
    // taken as its reply.
    EXPECT_EQ(value, 1) << "not 0x1770";
    ASSERT_TRUE(peer.waitArrived(1));  // and the stray byte
    EXPECT_EQ(get(0, value, error), 0) << error;
    EXPECT_EQ(value, 1) << "not 0xAA";
    EXPECT_TRUE(peer.verify());
}

TEST_F(MaestroPlugin, GoHomeHasNoChannelToRead) {
    connect();
    std::string error;
    double value = 5;
    // go_home has no channel, so a query for it fails before anything is written. It still prints
    // "Channels home".
    EXPECT_EQ(get(2, value, error), -1);
    EXPECT_EQ(printed, "Channels home\n");
    EXPECT_EQ(error, "No channel in point go_home");
    EXPECT_EQ(value, 5);
    peer.settle();
    EXPECT_EQ(peer.received(), "");
}

TEST_F(MaestroPlugin, PointsWithoutASettingSendNothing) {
    connect();
    std::string error;
    for (int id : {0, 1, 2}) {
        // Reading-only points 0 to 2 accept a setting with status 0 and send nothing.
        EXPECT_EQ(set(id, 1, error), 0) << id;
        EXPECT_EQ(error, "untouched");
    }
    // 39 is one past the last point and -1 is below the first; both reading and setting fail with
    // the same text.
    for (int id : {39, -1}) {
        const std::string text = "Not supported point " + std::to_string(id);
        double value = 0;
        EXPECT_EQ(set(id, 1, error), -1);
        EXPECT_EQ(error, text);
        EXPECT_EQ(get(id, value, error), -1);
        EXPECT_EQ(error, text);
    }
    // A host passing no value record gets a status, not a crash.
    char text[OXA_ERROR_TEXT_SIZE] = "";
    // The buffer is OXA_ERROR_TEXT_SIZE bytes, the size the plug-in's error text goes into.
    EXPECT_EQ(plugin->getValueFn(12, nullptr, text), -1);
    EXPECT_STREQ(text, "No point value");
    EXPECT_EQ(plugin->setValueFn(12, nullptr, text), -1);
    EXPECT_STREQ(text, "No point value");
    peer.settle();
    EXPECT_EQ(peer.received(), "");
}

TEST_F(MaestroPlugin, SetConfigOpensTheLineAndSendsNothing) {
    std::string error;
    {
        OutputCapture out(1);
        // "maxchannels" is given to show that an item this driver does not know changes nothing.
        ASSERT_EQ(plugin->setConfig(configXml(peer.path(),
                                              "<item name=\"channels\">6</item>"
                                              "<item name=\"maxchannels\">3</item>"),
                                    &error),
                  0)
            << error;
        // A successful open prints only this line, and no byte goes to the controller.
        EXPECT_EQ(out.take(), "COM Port ok\n");
    }
    peer.settle();
    EXPECT_EQ(peer.received(), "");
    // The terminal settings the plug-in left on the peer's line: 19200 baud, 8 data bits, no
    // parity, one stop bit, no flow control.
    const platform::SerialLine line = peer.lineSettings();
    EXPECT_EQ(line.baudRate, 19200u);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, platform::Parity::none);
    EXPECT_EQ(line.stopBits, platform::StopBits::one);
    EXPECT_EQ(line.flowControl, platform::FlowControl::none);
    // The item says 6 (maxchannels is no item of this driver); the table
    // keeps its 39 points. Saved while the port was still closed.
    EXPECT_EQ(dir.read("automation/oxa_pololu_maestro.xml"), document(peer.path(), 6, false));

    // Connected follows Get Position of channel 0: asked by the size query
    // and by the copy.
    peer.play({{bytes({0x90, 0x00}), answer(bytes({0x70, 0x17}))}, {bytes({0x90, 0x00}), answer(bytes({0x70, 0x17}))}});
    // config() asks for the position of channel 0 twice, and the answer makes connected="true".
    EXPECT_EQ(plugin->config(), document(peer.path(), 6, true));
    EXPECT_TRUE(peer.verify());

    // A port that does not open; the file is saved all the same.
    EXPECT_EQ(plugin->setConfig(configXml("/nonexistent/ttyACM7"), &error), -1);
    EXPECT_EQ(error, "Open COM port failed.");
    EXPECT_EQ(dir.read("automation/oxa_pololu_maestro.xml"), document("/nonexistent/ttyACM7", 6, false));
    // XML that does not parse is refused with its own message.
    EXPECT_EQ(plugin->setConfig("<oxautomation><device>", &error), -1);
    EXPECT_EQ(error, "Wrong configuration XML format");
}

TEST(MaestroSimulator, FramesMotionAndErrors) {
    // A simulated controller with 6 channels, 0 to 5, so channel 6 below is unknown.
    sim::MaestroSimulator maestro(6);
    auto reply = [&](const std::string& frame) {
        std::string out;
        for (const auto& step : maestro.handle(frame)) out += step.bytes;
        return out;
    };
    // frameLength gives the full length of the command its first byte starts: 4 for a setting, 2
    // for Get Position, 1 for Get Errors and for an unknown byte, and 0 for no input. Bytes after
    // the first command are not counted.
    EXPECT_EQ(sim::MaestroSimulator::frameLength(bytes({0x84, 0x00, 0x70})), 4u);
    EXPECT_EQ(sim::MaestroSimulator::frameLength(bytes({0x90})), 2u);
    EXPECT_EQ(sim::MaestroSimulator::frameLength(bytes({0xA1, 0x90})), 1u);
    EXPECT_EQ(sim::MaestroSimulator::frameLength(bytes({0x55})), 1u);
    EXPECT_EQ(sim::MaestroSimulator::frameLength(""), 0u);

    // Speed 0: the target is reached at once.
    EXPECT_EQ(reply(bytes({0x84, 0x01, 0x70, 0x2E})), "");
    EXPECT_EQ(reply(bytes({0x90, 0x01})), bytes({0x70, 0x17}));
    EXPECT_EQ(reply(bytes({0x93})), bytes({0x00}));
    // A slow channel moves, and the controller says so.
    EXPECT_EQ(reply(bytes({0x87, 0x02, 0x01, 0x00})), "");
    // The acceleration is 0x2C | 0x01 << 7 = 172, and the speed is 1. With these, the new target
    // is not reached at once, so the moving state is 1.
    EXPECT_EQ(reply(bytes({0x89, 0x02, 0x2C, 0x01})), "");
    EXPECT_EQ(reply(bytes({0x84, 0x02, 0x70, 0x2E})), "");
    EXPECT_EQ(reply(bytes({0x93})), bytes({0x01}));
    const auto moving = maestro.channel(2);
    EXPECT_EQ(moving.speed, 1);
    EXPECT_EQ(moving.acceleration, 172);
    EXPECT_LT(moving.position, 6000);

    // Unknown bytes and channels set the protocol error; reading clears it.
    EXPECT_EQ(reply(bytes({0x55})), "");
    // The unknown byte and the out-of-range channel give no reply.
    EXPECT_EQ(reply(bytes({0x90, 0x06})), "");
    maestro.setErrors(0x0100);
    // Reading gives 0x0110: the 0x0100 set here plus 0x0010 from the two bad frames. A second read
    // shows they are all cleared.
    EXPECT_EQ(reply(bytes({0xA1})), bytes({0x10, 0x01}));
    EXPECT_EQ(reply(bytes({0xA1})), bytes({0x00, 0x00}));

    maestro.cutReplies(true);
    // Cut replies send only the first byte, 0x70. A stray byte is appended after a whole reply. A
    // silent simulator sends nothing.
    EXPECT_EQ(reply(bytes({0x90, 0x01})), bytes({0x70}));
    maestro.cutReplies(false);
    maestro.setStrayByte(0xAA);
    EXPECT_EQ(reply(bytes({0x90, 0x01})), bytes({0x70, 0x17, 0xAA}));
    maestro.setSilent(true);
    EXPECT_EQ(reply(bytes({0x90, 0x01})), "");
}

TEST(MaestroSimulatorProgram, DrivesServosThroughThePlugin) {
    namespace fs = std::filesystem;
    ScratchDir dir;
    dir.makeDir("automation");
    dir.makeDir("ports");
    oxtest::SimulatorProgram program = oxtest::startSimulator(
        OXA_SIM_POLOLU_MAESTRO_PROGRAM, {"--link", dir.path() + "/ports/COM4", "--errors", "0x10"});
    ASSERT_FALSE(program.path.empty()) << "the program printed no path";
    // With OXA_PORT_DIR set to the ports folder, the plug-in's port name "COM4" reaches the
    // simulator's link.
    setenv("OXA_PORT_DIR", (dir.path() + "/ports").c_str(), 1);
    {
        std::unique_ptr<Plugin> loaded;
        {
            OutputCapture quiet(1);
            loaded = std::make_unique<Plugin>(OXA_POLOLU_MAESTRO_PLUGIN);
        }
        Plugin& plugin = *loaded;
        std::string error;
        ASSERT_EQ(plugin.setConfig(configXml("COM4"), &error), 0) << error;
        double value = 0;
        EXPECT_EQ(plugin.getValue(1, value, &error), 0) << error;
        // 0x10 is 16.
        EXPECT_EQ(value, 16) << "the flags set on the command line";
        EXPECT_EQ(plugin.getValue(1, value, &error), 0) << error;
        EXPECT_EQ(value, 0) << "read and cleared";

        // Channel 0 has speed 0, so its position reads 6000 at once and the moving state stays 0.
        EXPECT_EQ(plugin.setValue(3, 6000, &error), 0) << error;  // channel 0 at once
        EXPECT_EQ(plugin.getValue(3, value, &error), 0) << error;
        EXPECT_EQ(value, 6000);
        EXPECT_EQ(plugin.getValue(0, value, &error), 0) << error;
        EXPECT_EQ(value, 0);

        // Channel 1 is given speed 10 before its target, so the move to 4000 takes time, and the
        // moving state is 1 right after.
        EXPECT_EQ(plugin.setValue(7, 10, &error), 0) << error;  // channel 1: 10 units per 10 ms
        EXPECT_EQ(plugin.setValue(6, 4000, &error), 0) << error;
        EXPECT_EQ(plugin.getValue(0, value, &error), 0) << error;
        EXPECT_EQ(value, 1) << "moving";
        std::this_thread::sleep_for(50ms);  // some 50 units on the way
        EXPECT_EQ(plugin.getValue(6, value, &error), 0) << error;
        EXPECT_GT(value, 0);
        EXPECT_LT(value, 4000);
        // config() still finds channel 0 answering, so connected="true".
        EXPECT_NE(plugin.config().find("connected=\"true\""), std::string::npos);
    }
    // The variable is removed and the plug-in unloaded before the simulator stops. Once stopped,
    // the simulator must exit with 0 and remove its link.
    unsetenv("OXA_PORT_DIR");
    EXPECT_EQ(oxtest::stopSimulator(program), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() + "/ports/COM4")));
}
