// The Keysight plug-ins as a host sees them, over the test double VISA
// library: the VISA calls each export makes, what the plug-ins print, and
// how they report what the library and the instrument return.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/host_locale.h"
#include "tests/support/plugin.h"
#include "tests/support/visa_double.h"

using oxtest::OutputCapture;
using oxtest::Plugin;
using oxtest::ScratchDir;
using oxtest::VisaDouble;
using Log = std::vector<std::string>;

namespace {

const std::string noError = "+0,\"No error\"\n";
const std::string identity = "Keysight Technologies,E3646A,0,2.4-5.0-1.0\n";

// Builds the configuration document that setConfig takes, with the resource as the text of the
// "visa" item. An empty resource lets the plug-in choose among the listed ones; in the first test
// it picks the second of two. With debug set, the document also carries <debug>1</debug>, which
// makes the plug-in write its errors to oxautomation.log.
std::string configXml(const std::string& resource, bool debug = false) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<oxautomation version=\"0.0.2\"><device id=\"0\">") +
           (debug ? "<debug>1</debug>" : "") +
           "<configuration><item name=\"visa\" caption=\"VISA Resource\" type=\"string\" unit=\"\">" + resource +
           "</item></configuration></device></oxautomation>";
}

// Members are destroyed in reverse order, so plugin goes first, while visa and dir still exist.
// Each test loads its own plug-in with load and usually attaches it with connect.
class KeysightDouble : public ::testing::Test {
protected:
    void load(const std::string& file) {
        // Set before the plug-in is loaded, so its VISA calls land in the same library that visa
        // scripts and logs.
        setenv("OXA_VISA_LIBRARY", OXA_VISA_DOUBLE, 1);
        // setConfig saves its document under automation/, for example
        // automation/oxa_keysight_E364xA.xml.
        dir.makeDir("automation");
        // Swallows what loading prints on standard output (descriptor 1).
        OutputCapture quiet(1);
        plugin = std::make_unique<Plugin>(file);
    }

    // setConfig on resource "R" (manager 1, session 3); the identification
    // and the checks around it answered; the log starts empty.
    void connect(bool remote) {
        // "R" is the only resource listed. Both viFindRsrc and viOpen find it, so the manager is
        // 1, the find list 2 and the session 3.
        visa.addResource("R");
        // Only the supply sends SYSTEM:REMOTE at setConfig and then checks its error queue, which
        // uses one extra reply.
        if (remote) visa.read(VisaDouble::term, noError);
        visa.read(VisaDouble::term, identity);
        // The error check that follows *IDN?.
        visa.read(VisaDouble::term, noError);
        std::string error;
        OutputCapture quiet(1);
        OutputCapture err(2);  // the document's read of point 0 finds no reply
        ASSERT_EQ(plugin->setConfig(configXml("R"), &error), 0) << error;
        // After this, a test's log holds only the calls made by its own gets and sets.
        visa.clearLog();
    }

    // Both wrappers start the error text as "untouched", so a test can tell whether the plug-in
    // wrote any error at all.
    int get(int id, double& value, std::string& error) { return plugin->getValue(id, value, error, "untouched"); }
    int set(int id, double value, std::string& error) { return plugin->setValue(id, value, error, "untouched"); }

    ScratchDir dir;
    // Opens the same library the plug-in is pointed at, so scripts queued here answer the
    // plug-in's reads and its calls show up in visa.log().
    VisaDouble visa{OXA_VISA_DOUBLE};
    std::unique_ptr<Plugin> plugin;
};

}  // namespace

// With an empty resource, every listed resource is printed, one is chosen and opened, and then the
// supply's set-up conversation follows.
TEST_F(KeysightDouble, E364xASetConfigCallsAndCloseOrder) {
    load(OXA_E364XA_PLUGIN);
    visa.addResource("ASRL1::INSTR");
    visa.addResource("TCPIP0::psu::5025::SOCKET");
    // The three queued replies answer, in order: the check after SYSTEM:REMOTE, *IDN?, and the
    // check after *IDN?.
    visa.read(VisaDouble::term, noError);
    visa.read(VisaDouble::term, identity);
    visa.read(VisaDouble::term, noError);
    std::string error;
    OutputCapture out(1);
    OutputCapture err(2);
    ASSERT_EQ(plugin->setConfig(configXml(""), &error), 0) << error;
    EXPECT_EQ(out.take(),
              " VISA Resource: ASRL1::INSTR\n VISA Resource: TCPIP0::psu::5025::SOCKET\n\n Default resource selected: "
              "TCPIP0::psu::5025::SOCKET\n\n Trying to communicate with TCPIP0::psu::5025::SOCKET\nSession for "
              "TCPIP0::psu::5025::SOCKET\nWrite>> SYSTEM:REMOTE \n\nIDN? " +
                  identity + "\n");
    // Saving the document reads point 0, which this double leaves unanswered.
    EXPECT_EQ(err.take(), "Error getValue failed\n");
    // The find list (handle 2) is walked with one viFindNext for the second resource and closed
    // before viOpen. The last INSTrument:SELect? is the save's read of point 0, which gets no
    // reply.
    EXPECT_EQ(visa.log(), (Log{"viOpenDefaultRM = 1", "viFindRsrc(1, \"?*\")", "viFindNext(2)", "viClose(2)",
                               "viOpen(1, \"TCPIP0::psu::5025::SOCKET\", 0, 1000) = 3",
                               "viWrite(3, \"SYSTEM:REMOTE \n\")", "viWrite(3, \"SYSTEM:ERROR?\n\")", "viRead(3, 1024)",
                               "viWrite(3, \"*IDN?\n\")", "viRead(3, 1024)", "viWrite(3, \"SYSTEM:ERROR?\n\")",
                               "viRead(3, 1024)", "viWrite(3, \"INSTrument:SELect?\n\")", "viRead(3, 1024)"}));
    // The saved document records the resource that was actually chosen, not the empty one that was
    // configured.
    const std::string saved = dir.read("automation/oxa_keysight_E364xA.xml");
    EXPECT_NE(saved.find(">TCPIP0::psu::5025::SOCKET</item>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("name=\"Keysight E364xA Power Supply\""), std::string::npos) << saved;

    // A new configuration: the new manager opens first, then the old session
    // and manager close, then the new resource is listed and opened.
    visa.clearLog();
    // viOpen now returns a failure status; the error text carries it as a signed decimal number.
    visa.script("viOpen", static_cast<std::int32_t>(0xBFFF0011));
    EXPECT_EQ(plugin->setConfig(configXml("TCPIP0::other::5025::SOCKET"), &error), -1);
    EXPECT_EQ(error, "VISA error -1073807343: Could not connect to device");
    // viOpen has no "= N" entry because it failed, so no session 6 exists. Manager 4 stays open.
    EXPECT_EQ(visa.log(), (Log{"viOpenDefaultRM = 4", "viClose(3)", "viClose(1)", "viFindRsrc(4, \"?*\")",
                               "viFindNext(5)", "viClose(5)", "viOpen(4, \"TCPIP0::other::5025::SOCKET\", 0, 1000)"}));
    // Not connected now: reads fail at once, the error buffer untouched.
    double value = 0.0;
    // With the old session closed and no new one, a read returns -1 before any VISA call.
    EXPECT_EQ(get(4, value, error), -1);
    EXPECT_EQ(error, "untouched");

    // Unloading closes what is open: here only the manager.
    visa.clearLog();
    // Only manager 4 is left from the failed setConfig, so it is the only handle unload closes.
    plugin->unload();
    EXPECT_EQ(visa.log(), Log{"viClose(4)"});
}

TEST_F(KeysightDouble, UnloadClosesSessionThenManager) {
    load(OXA_M34460A_PLUGIN);
    connect(false);
    OutputCapture quiet(1);
    plugin->unload();
    // The session is closed before the manager that opened it.
    EXPECT_EQ(visa.log(), (Log{"viClose(3)", "viClose(1)"}));
}

// Before any setConfig, every point operation returns -1 without writing an error and without
// calling VISA. That includes id 99, which a connected plug-in would refuse as an unsupported
// point.
TEST_F(KeysightDouble, NothingBeforeSetConfig) {
    for (const char* file : {OXA_E364XA_PLUGIN, OXA_M34460A_PLUGIN}) {
        load(file);
        std::string error;
        double value = 7.0;
        EXPECT_EQ(get(4, value, error), -1) << file;
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(set(2, 1.0, error), -1);
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(get(99, value, error), -1) << "no session yet: not even the lookup";
        EXPECT_EQ(visa.log(), Log{});
        OutputCapture quiet(1);
        // Unloaded here under the capture, so its output stays quiet before the next load replaces
        // it.
        plugin.reset();
    }
}

// The supply drains its error queue until "No error": three entries cost three SYSTEM:ERROR? round
// trips. It returns the first entry and prints it to standard error twice.
TEST_F(KeysightDouble, ErrorQueueCheckPerPlugIn) {
    const std::string first = "-222,\"Data out of range\"\n", second = "-221,\"Settings conflict\"\n";
    load(OXA_E364XA_PLUGIN);
    connect(true);
    visa.read(VisaDouble::term, first);
    visa.read(VisaDouble::term, second);
    visa.read(VisaDouble::term, noError);
    std::string error;
    OutputCapture out(1);
    OutputCapture err(2);
    EXPECT_EQ(set(2, 99.0, error), -1);
    EXPECT_EQ(error, first);
    // Each supply command is echoed after "Write>> " with its newline, plus one more newline. The
    // value 99 is written as "99".
    EXPECT_EQ(out.take(), "Write>> SOURce:VOLTage:LEVel:IMMediate:AMPLitude 99\n\n");
    EXPECT_EQ(err.take(), "Error " + first + "\n" + first + "\n");
    EXPECT_EQ(visa.log(), (Log{"viWrite(3, \"SOURce:VOLTage:LEVel:IMMediate:AMPLitude 99\n\")",
                               "viWrite(3, \"SYSTEM:ERROR?\n\")", "viRead(3, 1024)", "viWrite(3, \"SYSTEM:ERROR?\n\")",
                               "viRead(3, 1024)", "viWrite(3, \"SYSTEM:ERROR?\n\")", "viRead(3, 1024)"}));
}

// The meter writes a point that has no command as an empty command plus the value, giving " 5\n".
// It asks SYSTEM:ERROR? once, without a newline, does not drain the queue, and echoes nothing on
// standard output.
TEST_F(KeysightDouble, MultimeterErrorQueryIsOneBareQuery) {
    const std::string first = "-113,\"Undefined header\"\n";
    load(OXA_M34460A_PLUGIN);
    connect(false);
    visa.read(VisaDouble::term, first);
    std::string error;
    OutputCapture out(1);
    OutputCapture err(2);
    EXPECT_EQ(set(1, 5.0, error), -1) << "a measurement has no command";
    EXPECT_EQ(error, first);
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(err.take(), "Error " + first + "\n");
    EXPECT_EQ(visa.log(), (Log{"viWrite(3, \" 5\n\")", "viWrite(3, \"SYSTEM:ERROR?\")", "viRead(3, 1024)"}));
}

TEST_F(KeysightDouble, NumericReadsReportFailures) {
    struct Case {
        // Each read is one queued reply: the point's answer first, then optionally the error-queue
        // answer.
        std::vector<std::string> reads;  // the reply, then the error queue's
        int result;
        double value;
        std::string error;
    };
    // Unscripted reads (the error queue after a reply) answer "No error".
    const std::vector<Case> cases = {
        {{"+1.25000000E+01\n"}, 0, 12.5, "untouched"},
        {{"9.91E+37\n"}, 0, 9.91e37, "untouched"},
        {{"  -0.5 V\n"}, 0, -0.5, "untouched"},
        {{"+1.25000000E+01\n", "-350,\"Queue overflow\"\n"}, -1, 0.0, "-350,\"Queue overflow\"\n"},
        {{"OVLD\n"}, -1, 0.0, "Invalid numeric reply: OVLD\n"},
        {{"1e999\n"}, -1, 0.0, "Invalid numeric reply: 1e999\n"},
        {{"\n"}, -1, 0.0, "Invalid numeric reply: \n"},
    };
    for (const char* file : {OXA_E364XA_PLUGIN, OXA_M34460A_PLUGIN}) {
        // Clears the scripts and log left by the previous plug-in's cases.
        visa.reset();
        load(file);
        // connect(true) only for the supply, which needs the extra SYSTEM:REMOTE check reply.
        connect(file == std::string(OXA_E364XA_PLUGIN));
        // measureVoltageDC: id 4 on the supply, 1 on the meter.
        const int id = file == std::string(OXA_E364XA_PLUGIN) ? 4 : 1;
        // Default answer for reads with nothing queued, so error checks after a good reply find an
        // empty queue.
        visa.setReply(noError);
        for (const Case& c : cases) {
            for (const std::string& r : c.reads) visa.read(VisaDouble::term, r);
            // Starts at 3.0 so that an expected 0.0 shows the plug-in overwrote the value on
            // failure.
            double value = 3.0;
            std::string error;
            OutputCapture quiet(2);
            EXPECT_EQ(get(id, value, error), c.result) << file << " " << c.reads[0];
            EXPECT_EQ(value, c.value) << c.reads[0];
            EXPECT_EQ(error, c.error) << c.reads[0];
        }
        // A transfer that fails: "getValue failed", value 0.
        visa.read(static_cast<std::int32_t>(0xBFFF0015), "");
        double value = 3.0;
        std::string error;
        OutputCapture quiet(2);
        EXPECT_EQ(get(id, value, error), -1);
        EXPECT_EQ(value, 0.0);
        EXPECT_EQ(error, "getValue failed");
        // No value record.
        char text[OXA_ERROR_TEXT_SIZE] = "";
        EXPECT_EQ(plugin->getValueFn(id, nullptr, text), -1);
        EXPECT_STREQ(text, "No point value");
        EXPECT_EQ(plugin->setValueFn(id, nullptr, text), -1);
        EXPECT_STREQ(text, "No point value");
        OutputCapture quietOut(1);
        // Unloaded under the capture before the next iteration's load.
        plugin.reset();
    }
}

TEST_F(KeysightDouble, ChannelPoint) {
    load(OXA_E364XA_PLUGIN);
    connect(true);
    struct Read {
        std::string reply;
        int result;
        double value;
    };
    // "OUTPn" gives channel n. "OUTP3" is refused with -1, and unlike a numeric read it leaves -1,
    // not 0, as the value.
    for (const Read& r : {Read{"OUTP2\n", 0, 2.0}, Read{"OUTP1\n", 0, 1.0}, Read{"OUTP3\n", -1, -1.0}}) {
        visa.read(VisaDouble::term, r.reply);
        // The error check after each channel query.
        visa.read(VisaDouble::term, noError);
        double value = 0.0;
        std::string error;
        EXPECT_EQ(get(0, value, error), r.result) << r.reply;
        EXPECT_EQ(value, r.value) << r.reply;
    }
    struct Write {
        double value;
        std::string sent;
    };
    visa.setReply(noError);
    OutputCapture quiet(1);
    // Only 2.0 selects OUTPUT2. 3.0, 1.999 and NaN all select OUTPUT1, so 1.999 is not rounded up
    // to 2.
    for (const Write& w : {Write{2.0, "OUTPUT2"}, Write{1.0, "OUTPUT1"}, Write{3.0, "OUTPUT1"}, Write{1.999, "OUTPUT1"},
                           Write{std::numeric_limits<double>::quiet_NaN(), "OUTPUT1"}}) {
        // Cleared each time so that front() is this write's viWrite.
        visa.clearLog();
        std::string error;
        EXPECT_EQ(set(0, w.value, error), 0);
        EXPECT_EQ(visa.log().front(), "viWrite(3, \"INSTrument:SELect " + w.sent + "\n\")") << w.value;
    }
}

TEST_F(KeysightDouble, NumbersIgnoreTheHostsLocale) {
    // Switches the process to a locale whose decimal separator is a comma and returns its name; an
    // empty name means none was available.
    const std::string locale = oxtest::useCommaDecimalLocale();
    if (locale.empty()) GTEST_SKIP() << "no comma-decimal locale is installed and none could be compiled";
    load(OXA_E364XA_PLUGIN);
    connect(true);
    visa.setReply(noError);
    std::string error;
    OutputCapture quiet(1);
    // Still written as "12.5", not "12,5".
    EXPECT_EQ(set(2, 12.5, error), 0);
    EXPECT_EQ(visa.log().front(), "viWrite(3, \"SOURce:VOLTage:LEVel:IMMediate:AMPLitude 12.5\n\")");
    visa.read(VisaDouble::term, "+1.25000000E+01\n");
    double value = 0.0;
    // Point 2 reads back the voltage level, parsed with a decimal point despite the locale.
    EXPECT_EQ(get(2, value, error), 0);
    EXPECT_EQ(value, 12.5) << "C locale " << locale;
}

TEST_F(KeysightDouble, IdentificationFailureKeepsTheSession) {
    struct Case {
        const char* file;
        bool remote;
        std::string error;
    };
    // No *IDN? reply is queued, so identification fails. The supply reports "Device doesn't
    // respond" and the meter "getValue failed".
    for (const Case& c : {Case{OXA_E364XA_PLUGIN, true, "Device doesn't respond"},
                          Case{OXA_M34460A_PLUGIN, false, "getValue failed"}}) {
        visa.reset();
        load(c.file);
        visa.addResource("R");
        // The supply still needs the reply for its SYSTEM:REMOTE check.
        if (c.remote) visa.read(VisaDouble::term, noError);
        std::string error;
        OutputCapture quiet(1);
        OutputCapture err(2);
        EXPECT_EQ(plugin->setConfig(configXml("R"), &error), -1);
        EXPECT_EQ(error, c.error);
        // The document is saved only when setConfig succeeds; each plug-in has its own file name.
        EXPECT_FALSE(dir.exists(std::string("automation/") +
                                (c.remote ? "oxa_keysight_E364xA" : "oxa_keysight_34460a") + ".xml"));
        // The session stays open: the next read goes through it.
        visa.clearLog();
        visa.read(VisaDouble::term, "+1.0\n");
        visa.read(VisaDouble::term, noError);
        double value = 0.0;
        EXPECT_EQ(get(c.remote ? 4 : 1, value, error), 0);
        EXPECT_EQ(value, 1.0);
        // The read goes through session 3, the one opened by the failed setConfig.
        EXPECT_EQ(visa.log().front().substr(0, 11), "viWrite(3, ");
        plugin.reset();
    }
}

TEST_F(KeysightDouble, SetConfigFailures) {
    load(OXA_M34460A_PLUGIN);
    std::string error;
    OutputCapture quiet(1);
    // No resource listed and none configured: nothing is opened.
    visa.script("viFindRsrc", 0, 0, "");
    EXPECT_EQ(plugin->setConfig(configXml(""), &error), -1);
    EXPECT_EQ(error, "Device not connected");
    EXPECT_EQ(visa.log(), (Log{"viOpenDefaultRM = 1", "viFindRsrc(1, \"?*\")", "viClose(2)"}));
    // No resource at all.
    EXPECT_EQ(plugin->setConfig(configXml("R"), &error), -1);
    EXPECT_EQ(error, "VISA error -1073807343: viFindRsrc failed");
    // A document without the configuration.
    EXPECT_EQ(plugin->setConfig("<oxautomation/>", &error), -1);
    EXPECT_EQ(error, "Wrong configuration XML");
    // No resource manager: the previous Scpi stays (here: none).
    visa.script("viOpenDefaultRM", static_cast<std::int32_t>(0xBFFF009E));
    EXPECT_EQ(plugin->setConfig(configXml("R"), &error), -1);
    EXPECT_EQ(error, "VISA error -1073807202: Could not load Default Resource Manager");
    EXPECT_FALSE(dir.exists("automation/oxa_keysight_34460a.xml"));
}

// With debug on, the file receives the plug-in's own messages, the invalid reply and the failed
// connection, joined by a newline with none at the end. The instrument's queue text "-222,..." and
// the successful setConfig add nothing.
TEST_F(KeysightDouble, DebugLogsOnlyTheDevicesOwnTexts) {
    load(OXA_E364XA_PLUGIN);
    visa.addResource("R");
    visa.read(VisaDouble::term, noError);
    visa.read(VisaDouble::term, identity);
    visa.read(VisaDouble::term, noError);
    std::string error;
    OutputCapture quiet(1);
    OutputCapture err(2);
    ASSERT_EQ(plugin->setConfig(configXml("R", true), &error), 0) << error;
    visa.read(VisaDouble::term, "+1.0\n");
    // The measurement parses, but the queue holds an error, so the read fails with the queue's
    // text.
    visa.read(VisaDouble::term, "-222,\"Data out of range\"\n");
    visa.read(VisaDouble::term, noError);
    double value = 0.0;
    EXPECT_EQ(get(4, value, error), -1);
    EXPECT_EQ(error, "-222,\"Data out of range\"\n");
    // The unparsable reply is the one that reaches the log.
    visa.read(VisaDouble::term, "OVLD\n");
    visa.read(VisaDouble::term, noError);
    EXPECT_EQ(get(4, value, error), -1);
    // The second setConfig fails at viOpen; its VISA error is the log's last line.
    visa.script("viOpen", static_cast<std::int32_t>(0xBFFF0011));
    EXPECT_EQ(plugin->setConfig(configXml("R", true), &error), -1);
    EXPECT_EQ(dir.read("oxautomation.log"),
              "Invalid numeric reply: OVLD\nVISA error -1073807343: Could not connect to device");
}

TEST_F(KeysightDouble, SecondBuildHasItsOwnNameAndFile) {
    load(OXA_E364XA2_PLUGIN);
    // The name is already in the document before any setConfig.
    EXPECT_NE(plugin->config().find("name=\"Keysight E364xA Power Supply 2\""), std::string::npos);
    connect(true);
    // The second build saves to its own file, and the first build's file is never written.
    const std::string saved = dir.read("automation/oxa_keysight_E364xA_2.xml");
    EXPECT_NE(saved.find("name=\"Keysight E364xA Power Supply 2\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("version=\"0.0.2\""), std::string::npos) << saved;
    EXPECT_FALSE(dir.exists("automation/oxa_keysight_E364xA.xml"));
}

TEST_F(KeysightDouble, FreshDocuments) {
    struct Case {
        const char* file;
        // Each part is searched for after the end of the previous match, so the parts must appear
        // in this order.
        std::vector<std::string> parts;  // in this order
    };
    // Supply points run from channel (0) up to store_5 (15) and meter points from beeper (0) up to
    // store_5 (16). Triggers are readonly and have an empty unit.
    const Case cases[] = {
        {OXA_E364XA_PLUGIN,
         {"<oxautomation version=\"0.0.2\"><device id=\"0\" name=\"Keysight E364xA Power Supply\" "
          "connected=\"false\"><configuration><item name=\"visa\" caption=\"VISA Resource\" type=\"string\" "
          "unit=\"\"/></configuration><points>",
          "<point id=\"0\" name=\"channel\" caption=\"Select channel\" default=\"1\" unit=\"1,2\" type=\"int\" "
          "readonly=\"false\"/>",
          "<point id=\"5\" name=\"measureCurrentDC\" caption=\"Measure Current DC\" default=\"0\" unit=\"A\" "
          "type=\"float\" readonly=\"true\"/><point id=\"6\" name=\"recall_1\" caption=\"Recall Storage 1\" "
          "default=\"0\" unit=\"\" type=\"trigger\" readonly=\"true\"/><point id=\"7\" name=\"store_1\" "
          "caption=\"Store in Storage 1\"",
          "<point id=\"15\" name=\"store_5\" caption=\"Store in Storage 5\" default=\"0\" unit=\"\" "
          "type=\"trigger\" readonly=\"true\"/></points></device></oxautomation>"}},
        {OXA_M34460A_PLUGIN,
         {"<oxautomation version=\"0.0.1\"><device id=\"0\" name=\"Keysight 34460A Multimeter\" "
          "connected=\"false\">",
          "<point id=\"0\" name=\"beeper\" caption=\"Beeper state\" default=\"1\" unit=\"on/off\" "
          "type=\"bool\" readonly=\"false\"/>",
          "<point id=\"6\" name=\"measureCapacitance\" caption=\"Measure Capacitance\" default=\"0\" "
          "unit=\"F\" type=\"float\" readonly=\"true\"/><point id=\"7\" name=\"recall_1\"",
          "<point id=\"16\" name=\"store_5\" caption=\"Store in Storage 5\" default=\"0\" unit=\"\" "
          "type=\"trigger\" readonly=\"true\"/></points>"}},
    };
    for (const Case& c : cases) {
        load(c.file);
        const std::string document = plugin->config();
        std::size_t at = 0;
        for (const std::string& part : c.parts) {
            const std::size_t found = document.find(part, at);
            EXPECT_NE(found, std::string::npos) << part << "\nin\n" << document;
            // The search position moves only on a match, so a missing part does not stop later
            // parts from being checked.
            if (found != std::string::npos) at = found + part.size();
        }
        OutputCapture quiet(1);
        plugin.reset();
    }
}

// Without the fixture, the library path points at a file that does not exist. Loading the plug-in
// still succeeds; only setConfig fails, reporting that the manager could not be loaded.
TEST(KeysightLibrary, MissingVisaLibraryFailsSetConfig) {
    ScratchDir dir;
    setenv("OXA_VISA_LIBRARY", "/nonexistent/libvisa-missing.so", 1);
    OutputCapture quiet(1);
    Plugin plugin(OXA_E364XA_PLUGIN);
    std::string error;
    OutputCapture err(2);
    EXPECT_EQ(plugin.setConfig(configXml("R"), &error), -1);
    EXPECT_EQ(error, "VISA error -1073807202: Could not load Default Resource Manager");
    // Standard error names the library that could not be loaded.
    EXPECT_NE(err.take().find("libvisa-missing.so"), std::string::npos);
}
