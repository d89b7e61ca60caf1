// The ITECH DC plug-ins as a host sees them: loaded with dlopen, driven only
// through their exports, talking to a pseudo-terminal that plays the
// supply. One source for both builds (OXA_ITECH_DC_LEGACY: oxa_itech_6333b,
// else oxa_itech_6300_6700); every expectation that differs says so. The
// product's 10 s time limit stands here, so a read is made to fail at once
// by an overlong reply rather than by silence.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"

using namespace testsupport;
using oxtest::OutputCapture;
using oxtest::Plugin;
using oxtest::ScratchDir;

namespace {

// Taken from the build's macro; every expectation that differs between the two plug-ins branches
// on this flag.
constexpr bool legacy = OXA_ITECH_DC_LEGACY != 0;
// Names the file that setConfig saves under automation/, and which the tests check for.
const std::string stem = legacy ? "oxa_itech_6333b" : "oxa_itech_6300_6700";
// The error-queue reply that means the queue is empty; like every scripted reply it ends in a line
// feed.
const std::string noError = "0,\"No error\"\n";
// Fills the reply buffer without a line feed: the read fails at once.
const std::string overlong(300, 'x');

// The tolerance defaults to "0.1", the value in the fresh document, so a configured device keeps
// the default unless a test asks for another.
std::string configXml(const std::string& port, const std::string& tolerance = "0.1") {
    return "<oxautomation><device><configuration>"
           "<item name=\"port\">" +
           port +
           "</item><item name=\"baudrate\">115200</item>"
           "<item name=\"voltageTolerance\">" +
           tolerance + "</item></configuration></device></oxautomation>";
}

// A command line followed by the error query, answered `errorLine`.
Conversation commanded(const std::string& line, const std::string& errorLine = noError) {
    // The command itself gets no reply (silence); the driver then asks the error queue, and the
    // peer answers with `errorLine`. Each written command in these tests is scripted as this pair.
    return {{line, silence()}, {"SYSTEM:ERROR?\n", answer(errorLine)}};
}

// What setConfig says to an instrument with an empty error queue that
// identifies itself as `idn` (the legacy build does not ask).
Conversation setUp(const std::string& idn = "ITECH Ltd.,IT6322,SIM6300001,1.14-1.07\n") {
    // The order the peer expects: a single drain query answered with an empty queue, then the
    // remote command with its error query, then (newer build only) the identification.
    Conversation c = Conversation{{"SYSTEM:ERROR?\n", answer(noError)}} + commanded("SYSTEM:REMOTE \n");
    if (!legacy) c.push_back({"*IDN?\n", answer(idn)});
    return c;
}

std::string freshDocument() {
    // Formats one point element. The attribute order must match the plug-in's output because the
    // test compares the whole string.
    auto point = [](int id, const std::string& name, const std::string& caption, const std::string& def,
                    const std::string& unit, const std::string& type) {
        return "<point id=\"" + std::to_string(id) + "\" name=\"" + name + "\" caption=\"" + caption + "\" default=\"" +
               def + "\" unit=\"" + unit + "\" type=\"" + type + "\" readonly=\"false\"/>";
    };
    // The document version and the device name are the only parts that differ per build.
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") + "<oxautomation version=\"" +
           (legacy ? "0.0.2" : "0.0.5") + "\"><device id=\"0\" name=\"" +
           (legacy ? "ITech IT6333B DC Power Supply" : "ITech IT6300-6700 DC Power Supply") +
           "\" connected=\"false\"><configuration>"
           "<item name=\"port\" caption=\"Port\" type=\"string\" unit=\"\">COM1</item>"
           "<item name=\"baudrate\" caption=\"Baudrate\" type=\"int\" unit=\"\">115200</item>"
           "<item name=\"voltageTolerance\" caption=\"Real voltage setting tolerance\" type=\"double\" unit=\"V\">"
           "0.1</item></configuration><points>" +
           point(0, "output", "Output", "1", "on/off", "bool") + point(1, "channel", "Channel", "1", "1,2,3", "int") +
           point(2, "programmedCurrent", "Programmed Current", "0", "A", "float") +
           point(3, "realCurrent", "Real Current", "0", "A", "float") +
           point(4, "programmedVoltage", "Programed Voltage", "0", "V", "float") +
           point(5, "realVoltage", "Real Voltage", "0", "V", "float") + "</points></device></oxautomation>";
}

class ItechDcPlugin : public ::testing::Test {
protected:
    // setConfig saves its document under automation/ in the scratch directory, so that directory
    // must exist before any test configures.
    void SetUp() override {
        dir.makeDir("automation");
        OutputCapture quiet(1);  // the load announces the module name
        plugin = std::make_unique<Plugin>(OXA_ITECH_DC_PLUGIN);
    }

    // setConfig against the peer, with what it printed on either stream.
    int configure(const Conversation& conversation, const std::string& tolerance = "0.1") {
        // The script is loaded before the call, so it is waiting when the driver writes its first
        // line.
        peer.play(conversation);
        OutputCapture out(1);
        OutputCapture err(2);
        // Starting the buffer as "untouched" lets a test tell whether setConfig wrote an error
        // text at all, even when it succeeds.
        char text[OXA_ERROR_TEXT_SIZE] = "untouched";
        const int result = plugin->setConfigFn(configXml(peer.path(), tolerance).c_str(), text);
        error = text;
        printed = out.take();
        printedErr = err.take();
        return result;
    }
    void connect(const std::string& tolerance = "0.1") {
        // Uses ASSERT, which is why connect returns void. The script is cleared afterwards, so
        // each test scripts only its own exchange.
        ASSERT_EQ(configure(setUp(), tolerance), 0) << error;
        ASSERT_TRUE(peer.verify());
        peer.clear();
    }

    // getValue/setValue with an error buffer that starts as "untouched",
    // and what they printed.
    int get(int id, double& value) {
        OutputCapture out(1);
        const int result = plugin->getValue(id, value, error, "untouched");
        printed = out.take();
        return result;
    }
    int set(int id, double value) {
        OutputCapture out(1);
        const int result = plugin->setValue(id, value, error, "untouched");
        printed = out.take();
        return result;
    }

    // Members are destroyed in reverse order: the plug-in is unloaded first, then the peer, then
    // the scratch directory.
    ScratchDir dir;
    PtyPeer peer;
    std::unique_ptr<Plugin> plugin;
    std::string error, printed, printedErr;
};

}  // namespace

TEST_F(ItechDcPlugin, FreshDocumentAndExports) {
    // The document is read before any setConfig, so it must be byte-identical to the expected
    // default.
    EXPECT_EQ(plugin->config(), freshDocument());
    // The plug-in must export exactly these four symbols and nothing else.
    EXPECT_EQ(oxtest::definedSymbols(OXA_ITECH_DC_PLUGIN),
              "ox_get_config\nox_get_value\nox_set_config\nox_set_value\n");
}

TEST_F(ItechDcPlugin, SetConfigDrainsGoesRemoteAndIdentifies) {
    ASSERT_EQ(configure(setUp()), 0) << error;
    EXPECT_TRUE(peer.verify());
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(printed, legacy ? "COM Port ok\n"
                              : "COM Port ok\nREQUEST *IDN?\nRESPONSE ITECH Ltd.,IT6322,SIM6300001,1.14-1.07\n"
                                "IT6300 series\n");
    // The saved document must already hold the new port after a successful setConfig.
    EXPECT_NE(dir.read("automation/" + stem + ".xml").find(">" + peer.path() + "</item>"), std::string::npos);

    // Connected: the document asks the output state (size query and copy).
    peer.clear();
    peer.play({{"OUTPUT:STATE?\n", answer("1\n")}, {"OUTPUT:STATE?\n", answer("1\n")}});
    OutputCapture quiet(1);
    EXPECT_NE(plugin->config().find("connected=\"true\""), std::string::npos);
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechDcPlugin, OpenFailure) {
    OutputCapture quiet(1);
    char text[OXA_ERROR_TEXT_SIZE] = "";
    // A port path that cannot be opened fails with -1 and this fixed text.
    EXPECT_EQ(plugin->setConfigFn(configXml("/nonexistent/ttyUSB9").c_str(), text), -1);
    EXPECT_STREQ(text, "Open COM port failed.");
    EXPECT_TRUE(dir.exists("automation/" + stem + ".xml")) << "saved before the port is opened";
    EXPECT_NE(plugin->config().find("connected=\"false\""), std::string::npos);
}

TEST_F(ItechDcPlugin, ErrorQueueIsDrainedInTheBuildsWords) {
    // Two queued errors come before the empty-queue reply. The drain must read all three and still
    // go on to the remote mode.
    ASSERT_EQ(configure(Conversation{{"SYSTEM:ERROR?\n", answer("-100,\"Command error\"\n")},
                                     {"SYSTEM:ERROR?\n", answer("garbage\n")}} +
                        setUp()),
              0)
        << error;
    EXPECT_TRUE(peer.verify());
    // Each drained line is printed to stderr with its index. For a line it cannot parse, the newer
    // build prints the format message first and then prints that message under the index, in place
    // of the raw text.
    EXPECT_EQ(printedErr, legacy ? "0 -100,\"Command error\"\n1 garbage\n"
                                 : "0 -100,\"Command error\"\n"
                                   "ITechDC communication error (response format)\n"
                                   "1 ITechDC communication error (response format)\n");
}

TEST_F(ItechDcPlugin, DrainStopsAfterTheBuildsNumberOfQueries) {
    // Every reply carries a non-zero code, so the drain can only stop at its cap: 30 queries for
    // legacy, 100 for the newer build.
    const int queries = legacy ? 30 : 100;
    Conversation flood;
    for (int i = 0; i < queries; ++i) flood.push_back({"SYSTEM:ERROR?\n", answer("-350,\"Queue overflow\"\n")});
    Conversation rest = setUp();
    rest.erase(rest.begin());  // the drain never reads a code 0
    ASSERT_EQ(configure(flood + rest), 0) << error;
    EXPECT_TRUE(peer.verify());
    // The last printed index is queries - 1, that is 29 or 99.
    EXPECT_NE(printedErr.find("\n" + std::to_string(queries - 1) + " -350,"), std::string::npos);
}

TEST_F(ItechDcPlugin, RefusedRemoteMode) {
    Conversation refused;
    // Three attempts, each answered with a different refusal, and no other command between them.
    for (const char* line : {"-221,\"one\"\n", "-221,\"two\"\n", "-221,\"three\"\n"})
        refused = refused + commanded("SYSTEM:REMOTE \n", line);  // no SYSTEM:CLEAR between them
    EXPECT_EQ(configure(Conversation{{"SYSTEM:ERROR?\n", answer(noError)}} + refused), -1);
    // Legacy reports the third refusal without its line feed; the newer build reports a fixed
    // message.
    EXPECT_EQ(error, legacy ? "-221,\"three\"" : "Set remote mode failed.");
    EXPECT_TRUE(peer.verify()) << "nothing after a refused remote mode";
}

TEST_F(ItechDcPlugin, SeriesFromTheIdentification) {
    if (legacy) GTEST_SKIP() << "this build does not identify: the channel is always there";
    // An IT6722 is reported as the IT6700 series, and on that series the channel point is refused
    // for both reading and writing.
    ASSERT_EQ(configure(setUp("ITECH Ltd.,IT6722,SIM6700001,1.11-1.05\n")), 0) << error;
    EXPECT_NE(printed.find("IT6700 series\n"), std::string::npos);
    peer.clear();
    double value = 5.0;
    EXPECT_EQ(get(1, value), -1);
    EXPECT_EQ(error, "Operation not supported");
    EXPECT_EQ(set(1, 2.0), -1);
    EXPECT_EQ(error, "Operation not supported");
    // Waits for any bytes still on their way, so an empty `received` proves that nothing was sent.
    peer.settle();
    EXPECT_EQ(peer.received(), "") << "refused without I/O";

    // Identification that cannot be read: success, with the text, IT6300.
    Conversation failedIdn = setUp();
    // Replaces the last step of setUp, the identification answer, and adds two more. Each of the
    // three attempts fails at once on an overlong reply.
    failedIdn.back() = {"*IDN?\n", answer(overlong)};
    failedIdn.push_back({"*IDN?\n", answer(overlong)});
    failedIdn.push_back({"*IDN?\n", answer(overlong)});
    EXPECT_EQ(configure(failedIdn), 0);
    // The call still succeeds but fills in the error text, and the device is taken to be an
    // IT6300.
    EXPECT_EQ(error, "Get identification failed.");
    EXPECT_EQ(printed, "COM Port ok\nREQUEST *IDN?\nIT6300 series\n");
    EXPECT_TRUE(peer.verify());
    peer.clear();
    // Because of the IT6300 fallback, the channel point is readable again.
    peer.play({{"INSTRUMENT:NSELECT?\n", answer("2\n")}});
    EXPECT_EQ(get(1, value), 0);
    EXPECT_EQ(value, 2.0);
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechDcPlugin, PointsAreRead) {
    connect();
    // NaN marks a case where the value must stay at its starting 123.
    const double unchanged = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int id;
        std::string request, reply;
        int result;
        double value;
    };
    // "1"/"on" and "0"/"off" are accepted, but "ON" fails. "abc" reads as 0 and still succeeds,
    // and "12.01V" reads its leading number, 12.01.
    const Case cases[] = {
        {0, "OUTPUT:STATE?\n", "1\n", 0, 1.0},         {0, "OUTPUT:STATE?\n", "on\n", 0, 1.0},
        {0, "OUTPUT:STATE?\n", "0\n", 0, 0.0},         {0, "OUTPUT:STATE?\n", "off\n", 0, 0.0},
        {0, "OUTPUT:STATE?\n", "ON\n", -1, unchanged}, {1, "INSTRUMENT:NSELECT?\n", "3\n", 0, 3.0},
        {2, "SOURCE:CURRENT?\n", "1.500\n", 0, 1.5},   {3, "MEASURE:SCALAR:CURRENT:DC?\n", "0.998\n", 0, 0.998},
        {4, "SOURCE:VOLTAGE?\n", "abc\n", 0, 0.0},     {5, "MEASURE:SCALAR:VOLTAGE:DC?\n", "12.01V\n", 0, 12.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request + " -> " + c.reply);
        peer.clear();
        peer.play({{c.request, answer(c.reply)}});
        double value = 123.0;
        EXPECT_EQ(get(c.id, value), c.result);
        // NaN never compares equal, so the no-change case is checked with isnan.
        EXPECT_EQ(value, std::isnan(c.value) ? 123.0 : c.value);
        EXPECT_EQ(error, "untouched");
        // The echo prints the command without its line feed; the reply keeps its own line feed.
        const std::string command = c.request.substr(0, c.request.size() - 1);
        EXPECT_EQ(printed, legacy ? "" : "REQUEST " + command + "\nRESPONSE " + c.reply);
        EXPECT_TRUE(peer.verify());
    }

    // Every attempt fails: the request is still echoed, no response.
    peer.clear();
    // A read makes three attempts, each failing at once, and the error text is not touched.
    peer.play({{"SOURCE:VOLTAGE?\n", answer(overlong)},
               {"SOURCE:VOLTAGE?\n", answer(overlong)},
               {"SOURCE:VOLTAGE?\n", answer(overlong)}});
    double value = 1.0;
    EXPECT_EQ(get(4, value), -1);
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(printed, legacy ? "" : "REQUEST SOURCE:VOLTAGE?\n");
    EXPECT_TRUE(peer.verify());

    // The reply limit: 254 characters in the echoing build, 255 in the other.
    peer.clear();
    // Legacy takes 255 characters and the newer build 254. One more character fails all three
    // attempts.
    const std::string longest(legacy ? 255 : 254, '7');
    peer.play({{"SOURCE:VOLTAGE?\n", answer(longest + "\n")}});
    EXPECT_EQ(get(4, value), 0);
    EXPECT_TRUE(peer.verify());
    peer.clear();
    peer.play({{"SOURCE:VOLTAGE?\n", answer(longest + "7\n")},
               {"SOURCE:VOLTAGE?\n", answer(longest + "7\n")},
               {"SOURCE:VOLTAGE?\n", answer(longest + "7\n")}});
    EXPECT_EQ(get(4, value), -1);
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechDcPlugin, PointsAreWritten) {
    connect();
    struct Case {
        int id;
        double value;
        std::string line;
    };
    // Any non-zero output value sends 1 (0.5 sends 1). Numbers are sent in the short form shown:
    // 12 as "12", and 1234567 as "1.23457e+06".
    const Case cases[] = {
        {0, 1.0, "OUTPUT:STATE 1\n"},       {0, 0.5, "OUTPUT:STATE 1\n"},
        {0, 0.0, "OUTPUT:STATE 0\n"},       {1, 1.0, "INSTRUMENT:NSELECT 1\n"},
        {1, 3.0, "INSTRUMENT:NSELECT 3\n"}, {2, 1.5, "SOURCE:CURRENT 1.5\n"},
        {4, 12.0, "SOURCE:VOLTAGE 12\n"},   {4, 1234567.0, "SOURCE:VOLTAGE 1.23457e+06\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        peer.clear();
        peer.play(commanded(c.line));
        EXPECT_EQ(set(c.id, c.value), 0);
        EXPECT_EQ(error, "untouched");
        EXPECT_TRUE(peer.verify());
    }

    // 2.5 lies within 1..3 and goes out; the instrument refuses it.
    peer.clear();
    const std::string refusal = "-224,\"Illegal parameter value\"\n";
    // 2.5 is not an integer but lies within 1..3, so it is sent as it is, refused, and retried
    // three times.
    peer.play(commanded("INSTRUMENT:NSELECT 2.5\n", refusal) + commanded("INSTRUMENT:NSELECT 2.5\n", refusal) +
              commanded("INSTRUMENT:NSELECT 2.5\n", refusal));
    EXPECT_EQ(set(1, 2.5), -1);
    // The error is the last refusal, without its line feed.
    EXPECT_EQ(error, "-224,\"Illegal parameter value\"");
    EXPECT_TRUE(peer.verify());

    // No channel at all: refused without a byte on the line.
    peer.clear();
    // 0.5 and 0.0 lie below 1, 3.5 lies above 3, -1 is negative, and NaN and infinity are not
    // finite. All of them are refused before any I/O.
    for (double channel :
         {0.5, 3.5, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(set(1, channel), -1) << channel;
        EXPECT_EQ(error, "Wrong channel number") << channel;
    }
    peer.settle();
    EXPECT_EQ(peer.received(), "");
}

TEST_F(ItechDcPlugin, RejectedCommandKeepsTheThirdErrorLineWhole) {
    connect();
    // Each of the three attempts gets a different refusal. Only the third refusal, whole, ends up
    // in the error text.
    peer.play(commanded("SOURCE:VOLTAGE 400\n", "-222,\"Data out of range\"\n") +
              commanded("SOURCE:VOLTAGE 400\n", "-221,\"Settings conflict\"\n") +
              commanded("SOURCE:VOLTAGE 400\n", "-220,\"Parameter error\"\n"));
    EXPECT_EQ(set(4, 400.0), -1);
    EXPECT_EQ(error, "-220,\"Parameter error\"");
    EXPECT_TRUE(peer.verify()) << "no SYSTEM:CLEAR";

    // Refused once, then accepted: success, and the refusal's line remains.
    peer.clear();
    // A retry that succeeds returns 0 but leaves the first refusal's text in the error buffer.
    peer.play(commanded("SOURCE:VOLTAGE 40\n", "-222,\"Data out of range\"\n") + commanded("SOURCE:VOLTAGE 40\n"));
    EXPECT_EQ(set(4, 40.0), 0);
    EXPECT_EQ(error, "-222,\"Data out of range\"");
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechDcPlugin, ErrorQueueAnswersToACommand) {
    connect();
    struct Case {
        std::string answer;
        int result;
        std::string text;  // after three attempts, for the failures
        std::string printed;
    };
    const std::string format = "ITechDC communication error (response format)";
    // A code of 0 in any spelling ("0,", "00,x") counts as success. A code beyond int range fails,
    // and the whole line is kept. For garbage, legacy keeps the raw text, while the newer build
    // prints the format message once per attempt and keeps that message.
    const Case cases[] = {
        {"0,\"No error\"\n", 0, "untouched", ""},
        {"0,\n", 0, "untouched", ""},
        {"00,x\n", 0, "untouched", ""},
        // A code beyond int stays an error.
        {"123456789012,\"Overflow\"\n", -1, "123456789012,\"Overflow\"", ""},
        {"-123456789012,x\n", -1, "-123456789012,x", ""},
        {"garbage\n", -1, legacy ? "garbage" : format, legacy ? "" : format + "\n" + format + "\n" + format + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        peer.clear();
        // Failures are retried three times, while success takes one attempt.
        const int attempts = c.result == 0 ? 1 : 3;
        Conversation conversation;
        for (int i = 0; i < attempts; ++i) conversation = conversation + commanded("OUTPUT:STATE 1\n", c.answer);
        peer.play(conversation);
        OutputCapture err(2);
        EXPECT_EQ(set(0, 1.0), c.result);
        EXPECT_EQ(err.take(), c.printed);
        EXPECT_EQ(error, c.text);
        EXPECT_TRUE(peer.verify());
    }
}

TEST_F(ItechDcPlugin, UnknownPointsAreRefusedWithoutIo) {
    connect();
    // 6 is one past the last point (5), and -1 is negative.
    for (int id : {6, -1}) {
        double value = 0;
        EXPECT_EQ(get(id, value), -1);
        EXPECT_EQ(error, "Not supported point " + std::to_string(id));
        EXPECT_EQ(set(id, 1.0), -1);
        EXPECT_EQ(error, "Not supported point " + std::to_string(id));
    }
    peer.settle();
    EXPECT_EQ(peer.received(), "");
}

TEST_F(ItechDcPlugin, RegulatedPointsSettleOnTheVoltageTolerance) {
    connect("0.25");
    const std::string measure = "MEASURE:SCALAR:VOLTAGE:DC?\n";
    // Point 5 programs the voltage and then reads back. By the echo order, the first reading
    // (0.000) comes before "set value 5"; 4.5 is 0.5 off the target, and 5.25, exactly 0.25 off,
    // ends the call.
    peer.play(commanded("SOURCE:VOLTAGE 5\n") +
              Conversation{{measure, answer("0.000\n")}, {measure, answer("4.5\n")}, {measure, answer("5.25\n")}});
    EXPECT_EQ(set(5, 5.0), 0) << error;
    EXPECT_TRUE(peer.verify());
    // Legacy prints "set value 5" with no line feed and no echo. The newer build puts that text
    // between the first reading's echo and the second.
    EXPECT_EQ(printed, legacy ? "set value 5"
                              : "REQUEST MEASURE:SCALAR:VOLTAGE:DC?\nRESPONSE 0.000\n"
                                "set value 5REQUEST MEASURE:SCALAR:VOLTAGE:DC?\nRESPONSE 4.5\n"
                                "REQUEST MEASURE:SCALAR:VOLTAGE:DC?\nRESPONSE 5.25\n");

    // The current settles on the same (voltage) tolerance.
    peer.clear();
    const std::string current = "MEASURE:SCALAR:CURRENT:DC?\n";
    // Point 3 programs the current but settles on the voltage tolerance. As above, 2.25 is the
    // first reading, and 1.75, 0.25 off, ends the call.
    peer.play(commanded("SOURCE:CURRENT 2\n") + Conversation{{current, answer("2.25\n")}, {current, answer("1.75\n")}});
    EXPECT_EQ(set(3, 2.0), 0) << error;
    EXPECT_TRUE(peer.verify());
}

TEST_F(ItechDcPlugin, UnloadAnnouncesItselfInTheNewerBuild) {
    OutputCapture out(1);
    plugin->unload();
    // Only the newer build prints destructor messages when it is unloaded.
    EXPECT_EQ(out.take(), legacy ? "" : "OXITechDC::~OXITechDC() ..\nOXAutomationDriver::~OXAutomationDriver\n");
}
