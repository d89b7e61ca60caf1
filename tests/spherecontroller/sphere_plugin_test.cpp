// oxa_spherecontroller as a host sees it: loaded with dlopen, driven only
// through its exports, talking to a pseudo-terminal that plays the
// controller. Values go in a lone short PointValue, so that AddressSanitizer
// catches any access past it. The time limit is the real 500 ms per byte;
// only the tests about silence wait for it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include "tests/sim/spherecontroller/sphere_simulator.h"
#include "tests/support/plugin.h"
#include "tests/support/process.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sim_program.h"

using namespace testsupport;
using namespace std::chrono_literals;
using oxtest::OutputCapture;
using oxtest::Plugin;
using oxtest::ScratchDir;

namespace {

using ShortValueFn = int (*)(int, PointValueShort*, char*);

// The driver's configuration file, relative to the scratch directory; getConfig reads it and
// setConfig saves to it.
const std::string file = "automation/oxa_spherecontroller.xml";

// The device's document; `port` as it appears in the text (escaped).
std::string document(const std::string& port, bool connected) {
    // An empty port gives a self-closing item rather than an empty element.
    const std::string item =
        port.empty() ? "<item name=\"serialPort\" caption=\"Serial port\" type=\"string\"/>"
                     : "<item name=\"serialPort\" caption=\"Serial port\" type=\"string\">" + port + "</item>";
    // Only the port text and the connected flag vary; the rest is the fixed text the plugin is
    // expected to produce byte for byte.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<oxautomation version=\"0.0.1\"><device name=\"OXASphereController\" caption=\"Sphere Controller\" "
           "id=\"0\" connected=\"" +
           std::string(connected ? "true" : "false") + "\"><configuration>" + item +
           "</configuration><points>"
           "<point id=\"0\" name=\"Relay 1\" caption=\"Relay 1\" unit=\"on/off\" type=\"bool\" readonly=\"false\"/>"
           "<point id=\"1\" name=\"Relay 2\" caption=\"Relay 2\" unit=\"on/off\" type=\"bool\" readonly=\"false\"/>"
           "</points></device></oxautomation>";
}

// A host's document: one item of any name, and more when asked.
std::string configXml(const std::string& port, const std::string& itemName = "serialPort",
                      const std::string& more = "") {
    // `more` goes inside the device element before the configuration, e.g. a debug element; the
    // item's name is free because the driver reads the item whatever it is called.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<oxautomation version=\"0.0.1\"><device name=\"OXASphereController\">" +
           more + "<configuration><item name=\"" + itemName + "\">" + port +
           "</item></configuration></device></oxautomation>";
}

// Each test gets a scratch directory with automation/, a pseudo-terminal peer that plays the
// controller, and a freshly loaded plugin.
class SpherePlugin : public ::testing::Test {
protected:
    void SetUp() override {
        dir.makeDir("automation");
        OutputCapture quiet(1);  // the load announces the module name
        plugin = std::make_unique<Plugin>(OXA_SPHERECONTROLLER_PLUGIN);
    }

    void connect() {
        std::string error;
        OutputCapture quiet(1);
        // setConfig opens the peer's path and prints a status line on stdout, which the capture
        // swallows.
        ASSERT_EQ(plugin->setConfig(configXml(peer.path()), &error), 0) << error;
    }

    // getValue/setValue on a lone short record (oxtest::ValueCall).
    int get(int id, double& value, std::string& error) {
        const oxtest::ValueCall call = oxtest::callGetValue(*plugin, id, value, true);
        value = call.value;
        error = call.error;
        return call.status;
    }
    int set(int id, double value, std::string& error) {
        const oxtest::ValueCall call = oxtest::callSetValue(*plugin, id, value, true);
        error = call.error;
        return call.status;
    }

    ScratchDir dir;
    PtyPeer peer;
    // Declared last so it is destroyed first, before the peer and the scratch directory it uses.
    std::unique_ptr<Plugin> plugin;
};

}  // namespace

TEST_F(SpherePlugin, FreshDocumentAndExports) {
    int status = -9;
    std::string error = "none";
    // With no file the document shows the default COM1, unconnected; status is 0 and the error
    // text is cleared from its preset "none".
    EXPECT_EQ(plugin->config(&status, &error), document("COM1", false));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(error, "") << "no file, no text";
    // The plugin defines exactly these four symbols.
    EXPECT_EQ(oxtest::definedSymbols(OXA_SPHERECONTROLLER_PLUGIN),
              "ox_get_config\nox_get_value\nox_set_config\nox_set_value\n");
}

TEST_F(SpherePlugin, PortTextsInTheDocument) {
    // Each pair is the port as written in the file and as shown in the document: entities stay
    // escaped, and CDATA text is escaped on the way out.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},                                    // an empty element
        {"/dev/tty&lt;1&gt;", "/dev/tty&lt;1&gt;"},  // escaped in, escaped out
        {"A&amp;B", "A&amp;B"},
        {"<![CDATA[x<y&z]]>", "x&lt;y&amp;z"},
    };
    for (const auto& [written, shown] : cases) {
        SCOPED_TRACE(written);
        // The item is named "anything" to show that the name doesn't matter.
        dir.write(file, configXml(written, "anything"));
        EXPECT_EQ(plugin->config(), document(shown, false));
    }
}

TEST_F(SpherePlugin, FileIsReadOnEveryGetConfig) {
    dir.write(file, configXml("COM7", "port"));  // another driver's item name
    EXPECT_EQ(plugin->config(), document("COM7", false));
    dir.write(file, configXml("COM8"));
    EXPECT_EQ(plugin->config(), document("COM8", false)) << "edited while loaded";

    // A malformed file: the call succeeds with the text, the port stays.
    dir.write(file, "<oxautomation><device>");
    int status = -9;
    std::string error;
    // A malformed file still yields the document with status 0, but with an error text, and the
    // port read before it (COM8) is kept.
    EXPECT_EQ(plugin->config(&status, &error), document("COM8", false));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(error, "Wrong configuration XML format");

    // No item at all: the default port.
    dir.write(file, "<oxautomation><device/></oxautomation>");
    // A well-formed file with no item falls back to COM1.
    EXPECT_EQ(plugin->config(), document("COM1", false));
}

TEST_F(SpherePlugin, EditsLeaveTheOpenPortAlone) {
    connect();
    // The file now names a different port while the plugin is connected to the peer.
    dir.write(file, configXml("/nonexistent/ttyS9"));
    // The two "2" requests are relay 1's state, read once for the size query and once for the copy
    // of the document; "5" is the read of relay 2 below.
    peer.play({{"2", answer("1")}, {"2", answer("1")}, {"5", answer("0")}});
    // The document shows the edited port and still reports connected, and the read after it goes
    // to the peer, so the open port was not changed by the edit.
    EXPECT_EQ(plugin->config(), document("/nonexistent/ttyS9", true));
    std::string error;
    double value = 7;
    EXPECT_EQ(get(1, value, error), 0) << error;
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(peer.verify());
}

TEST_F(SpherePlugin, CopyNeverExceedsTheSizeQuery) {
    connect();
    char errorText[OXA_ERROR_TEXT_SIZE] = {};
    auto copyInto = [&](int size) {
        // The buffer is 64 bytes longer than the size query said and filled with 0x5a, so any
        // write past the size is caught.
        std::vector<char> buffer(static_cast<size_t>(size) + 64, '\x5a');
        EXPECT_EQ(plugin->getConfigFn(buffer.data(), errorText), 0);
        // Every byte from index size on must still hold the fill.
        for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i)
            if (buffer[i] != '\x5a') return std::string("written past the size");
        return std::string(buffer.data());
    };

    // A longer port name written into the file between size query and copy.
    dir.write(file, configXml("COM1"));
    peer.play({{"2", answer("1")}, {"2", answer("1")}});
    // A null buffer makes getConfigFn return the size needed; this call asks relay 1 once.
    int size = plugin->getConfigFn(nullptr, errorText);
    dir.write(file, configXml("/dev/serial/by-id/usb-a-very-long-adapter-name-if00-port0"));
    // The copy must return the document measured by the size query, COM1, not the longer port now
    // in the file.
    EXPECT_EQ(copyInto(size), document("COM1", true)) << "the document that was measured";

    // Relay 1 answered the size query, not the copy: "false" is longer.
    peer.play({{"2", answer("1")}, {"2", silence()}});
    // This size query reads the long port from the file and finds relay 1 answering; the copy then
    // meets silence, which would make "false", yet the measured document must come back.
    size = plugin->getConfigFn(nullptr, errorText);
    EXPECT_EQ(copyInto(size), document("/dev/serial/by-id/usb-a-very-long-adapter-name-if00-port0", true));
    EXPECT_TRUE(peer.verify());
}

TEST_F(SpherePlugin, SaveWritesTheDocumentAndKeepsTheOldFileWhenItFails) {
    connect();
    // Saved while the port was still closed.
    EXPECT_EQ(dir.read(file), document(peer.path(), false));

    // The next save cannot be written whole (the disk full): the saved file
    // stays, and setConfig goes on with the port it names.
    const std::string link = dir.path() + "/sphere";
    // A second name for the peer, so setConfig can succeed even though the file keeps naming
    // peer.path().
    ASSERT_EQ(symlink(peer.path().c_str(), link.c_str()), 0);
    std::string error;
    {
        OutputCapture quiet(1);
        // File writes are capped at 100 bytes, less than the document, so the save cannot be
        // written whole.
        oxtest::FileSizeLimit diskFull(100);
        EXPECT_EQ(plugin->setConfig(configXml(link, "x"), &error), 0) << error;
    }
    // The earlier file is still there, unchanged.
    EXPECT_EQ(dir.read(file), document(peer.path(), false));
    // settle gives any byte sent time to arrive before checking that none did.
    peer.settle();
    EXPECT_EQ(peer.received(), "") << "setConfig sends nothing";
}

TEST_F(SpherePlugin, SetConfigPortsAndFailures) {
    // No item: COM1, found through OXA_PORT_DIR.
    dir.makeDir("ports");
    // setConfig below names no port, so the driver uses COM1, which this link in the ports
    // directory points at the peer.
    ASSERT_EQ(symlink(peer.path().c_str(), (dir.path() + "/ports/COM1").c_str()), 0);
    setenv("OXA_PORT_DIR", (dir.path() + "/ports").c_str(), 1);
    std::string error;
    {
        OutputCapture out(1);
        EXPECT_EQ(plugin->setConfig("<oxautomation><device><configuration/></device></oxautomation>", &error), 0)
            << error;
        // The successful open is announced on stdout with exactly this line.
        EXPECT_EQ(out.take(), "COM Port ok\n");
    }
    unsetenv("OXA_PORT_DIR");
    // The driver set the line to 9600 baud, 8 data bits, no parity, one stop bit and no flow
    // control.
    const platform::SerialLine line = peer.lineSettings();
    EXPECT_EQ(line.baudRate, 9600u);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, platform::Parity::none);
    EXPECT_EQ(line.stopBits, platform::StopBits::one);
    EXPECT_EQ(line.flowControl, platform::FlowControl::none);
    peer.play({{"2", answer("0")}, {"2", answer("0")}});
    EXPECT_EQ(plugin->config(), document("COM1", true));
    EXPECT_TRUE(peer.verify());

    // Debugging is not this driver's: no log, whatever fails.
    EXPECT_EQ(plugin->setConfig(configXml("/nonexistent/ttyUSB4", "serialPort", "<debug>1</debug>"), &error), -1);
    // The debug element is accepted but no log file is written, as checked below.
    EXPECT_EQ(error, "Open COM port failed.");
    // Unclosed XML fails setConfig with the format error.
    EXPECT_EQ(plugin->setConfig("<oxautomation>", &error), -1);
    EXPECT_EQ(error, "Wrong configuration XML format");
    double value = 0;
    // After the failed open the port is closed, so reading a relay fails.
    EXPECT_EQ(get(0, value, error), -1);
    EXPECT_EQ(error, "Relay state reading failed");
    EXPECT_FALSE(dir.exists("oxautomation.log"));
    // The failed open kept the port name it tried, and the bad XML did not change it.
    EXPECT_EQ(plugin->config(), document("/nonexistent/ttyUSB4", false)) << "the bad XML left the port";
}

TEST_F(SpherePlugin, RelaysReadAndSwitch) {
    struct Read {
        int id;
        std::string request;
        std::string answer;
        double value;
    };
    // Anything other than "1" reads as 0, as "x" shows.
    const Read reads[] = {
        {0, "2", "1", 1}, {0, "2", "0", 0}, {0, "2", "x", 0}, {1, "5", "1", 1}, {1, "5", "0", 0},
    };
    struct Write {
        int id;
        double value;
        std::string request;
    };
    // A value above zero switches on (0.5, 1e300); zero, negatives and NaN switch off. Relay 1
    // uses "1"/"0" and relay 2 "4"/"3".
    const Write writes[] = {
        {0, 1, "1"}, {0, 0, "0"}, {0, -1, "0"},    {0, 0.5, "1"}, {0, std::numeric_limits<double>::quiet_NaN(), "0"},
        {1, 1, "4"}, {1, 0, "3"}, {1, 1e300, "4"},
    };
    connect();
    for (const auto& c : reads) {
        SCOPED_TRACE(c.request + " -> " + c.answer);
        peer.clear();
        peer.play({{c.request, answer(c.answer)}});
        std::string error;
        double value = -1;
        EXPECT_EQ(get(c.id, value, error), 0) << error;
        EXPECT_EQ(value, c.value);
        // A successful call doesn't touch the error text, so it still reads "untouched".
        EXPECT_EQ(error, "untouched");
        EXPECT_TRUE(peer.verify());
    }
    for (const auto& c : writes) {
        SCOPED_TRACE(std::to_string(c.id) + " <- " + std::to_string(c.value));
        peer.clear();
        // Switching expects no answer, so the peer replies with silence.
        peer.play({{c.request, silence()}});
        std::string error;
        EXPECT_EQ(set(c.id, c.value, error), 0) << error;
        EXPECT_EQ(error, "untouched");
        EXPECT_TRUE(peer.verify());
    }
}

TEST_F(SpherePlugin, OtherIdsAndClosedPort) {
    std::string error;
    double value = 3;
    // Closed port: each fails at its one write.
    EXPECT_EQ(get(0, value, error), -1);
    EXPECT_EQ(error, "Relay state reading failed");
    EXPECT_EQ(value, 3);
    EXPECT_EQ(set(1, 1, error), -1);
    EXPECT_EQ(error, "Setting relay state failed");

    connect();
    // Only ids 0 and 1 are points; 2 and -1 fail for both read and write.
    for (int id : {2, -1}) {
        EXPECT_EQ(get(id, value, error), -1);
        EXPECT_EQ(error, "Not supported point number.");
        EXPECT_EQ(set(id, 1, error), -1);
        EXPECT_EQ(error, "Not supported point number.");
    }
    char text[OXA_ERROR_TEXT_SIZE] = "";
    // Called through the short-record signature with no record, both exports fail before sending
    // anything.
    EXPECT_EQ(reinterpret_cast<ShortValueFn>(plugin->getValueFn)(0, nullptr, text), -1);
    EXPECT_STREQ(text, "No point value");
    EXPECT_EQ(reinterpret_cast<ShortValueFn>(plugin->setValueFn)(1, nullptr, text), -1);
    EXPECT_STREQ(text, "No point value");
    peer.settle();
    EXPECT_EQ(peer.received(), "") << "nothing is sent";
}

TEST_F(SpherePlugin, SilenceAndStrayBytes) {
    connect();
    // A stray "1" after relay 1's answer is not relay 2's state.
    peer.play({{"2", answer("01")}, {"5", answer("0")}});
    std::string error;
    double value = -1;
    EXPECT_EQ(get(0, value, error), 0) << error;
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(peer.waitArrived(1));  // the stray "1" waits in the driver's input
    EXPECT_EQ(get(1, value, error), 0) << error;
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(peer.verify());

    peer.clear();
    peer.play({{"5", silence()}});
    value = 4;
    const auto start = Clock::now();
    EXPECT_EQ(get(1, value, error), -1);
    const double elapsed = seconds(Clock::now() - start);
    EXPECT_EQ(error, "Relay state reading failed");
    EXPECT_EQ(value, 4);
    // The 500 ms per-byte limit expires once: more than 0.45 s shows the wait, less than 1.2 s
    // shows no second try.
    EXPECT_GT(elapsed, 0.45);
    EXPECT_LT(elapsed, 1.2) << "one request, no retries";
    EXPECT_TRUE(peer.verify());
}

TEST(SphereSimulator, SwitchesAndAnswers) {
    sim::SphereSimulator sphere;
    std::vector<std::string> events;
    sphere.observe([&](const std::string& event) { events.push_back(event); });
    auto reply = [&](const std::string& request) {
        std::string out;
        for (const auto& step : sphere.handle(request)) out += step.bytes;
        return out;
    };
    // "25" holds two requests, so only one byte is a frame; an empty buffer holds none.
    EXPECT_EQ(sim::SphereSimulator::frameLength("25"), 1u);
    EXPECT_EQ(sim::SphereSimulator::frameLength(""), 0u);
    EXPECT_EQ(reply("2"), "0");
    EXPECT_EQ(reply("1"), "");
    EXPECT_EQ(reply("4"), "");
    EXPECT_EQ(reply("2"), "1");
    EXPECT_EQ(reply("5"), "1");
    EXPECT_EQ(reply("3"), "");
    EXPECT_EQ(reply("5"), "0");
    // An unknown byte gets no answer and no event.
    EXPECT_EQ(reply("9"), "");
    EXPECT_TRUE(sphere.relay(1));
    EXPECT_FALSE(sphere.relay(2));
    // Events come only from switches and state answers, in the order they happened.
    EXPECT_EQ(events,
              (std::vector<std::string>{"relay 1 state \"0\"", "relay 1 on", "relay 2 on", "relay 1 state \"1\"",
                                        "relay 2 state \"1\"", "relay 2 off", "relay 2 state \"0\""}));
    // A forced answer replaces the relay's state, and the stray byte follows it in the same reply.
    sphere.setAnswer('x');
    sphere.setStrayByte('1');
    EXPECT_EQ(reply("5"), "x1");
    sphere.setSilent(true);
    EXPECT_EQ(reply("2"), "");
    EXPECT_EQ(reply("0"), "");
    // Relay 1 stays on because a silent controller ignores "0" too.
    EXPECT_TRUE(sphere.relay(1)) << "a silent controller switches nothing";
}

TEST(SphereSimulatorProgram, SwitchesRelaysThroughThePlugin) {
    namespace fs = std::filesystem;
    ScratchDir dir;
    dir.makeDir("automation");
    dir.makeDir("ports");
    // The program links its pseudo-terminal as ports/COM2 and starts with relay 2 on.
    oxtest::SimulatorProgram program =
        oxtest::startSimulator(OXA_SIM_SPHERECONTROLLER_PROGRAM, {"--link", dir.path() + "/ports/COM2", "--relay2-on"});
    ASSERT_FALSE(program.path.empty()) << "the program printed no path";
    // With OXA_PORT_DIR set, the plugin finds COM2 as the program's link.
    setenv("OXA_PORT_DIR", (dir.path() + "/ports").c_str(), 1);
    {
        // The plugin is destroyed at the end of this block, before the environment is reset and
        // the program is stopped.
        std::unique_ptr<Plugin> loaded;
        {
            OutputCapture quiet(1);
            loaded = std::make_unique<Plugin>(OXA_SPHERECONTROLLER_PLUGIN);
        }
        Plugin& plugin = *loaded;
        std::string error;
        {
            OutputCapture quiet(1);
            ASSERT_EQ(plugin.setConfig(configXml("COM2"), &error), 0) << error;
        }
        double value = -1;
        EXPECT_EQ(plugin.getValue(1, value, &error), 0) << error;
        EXPECT_EQ(value, 1) << "--relay2-on";
        EXPECT_EQ(plugin.getValue(0, value, &error), 0) << error;
        EXPECT_EQ(value, 0);
        EXPECT_EQ(plugin.setValue(0, 1, &error), 0) << error;
        EXPECT_EQ(plugin.setValue(1, 0, &error), 0) << error;
        EXPECT_EQ(plugin.getValue(0, value, &error), 0) << error;
        EXPECT_EQ(value, 1);
        EXPECT_EQ(plugin.getValue(1, value, &error), 0) << error;
        EXPECT_EQ(value, 0);
        // After real reads over the program's line, the document reports connected on COM2.
        EXPECT_EQ(plugin.config(), document("COM2", true));
    }
    unsetenv("OXA_PORT_DIR");
    EXPECT_EQ(oxtest::stopSimulator(program), 0);
    // Stopping the program removed its link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() + "/ports/COM2")));
}
