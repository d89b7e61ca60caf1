// The console as an operator uses it: typed input, the exact transcript on
// each stream, and the exit code.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "tests/support/plugin.h"
#include "tests/support/process.h"

using oxtest::ProcessResult;
using oxtest::runProcess;
using oxtest::ScratchDir;

namespace {

// These are fixed pieces of the transcript, concatenated into exact expectations below.
const std::string dashes = "--------------------------\n";
const std::string fetch = "\nDevices configuration:\n";
const std::string prompt = "\nSelect point ['Q' to quit, 'P' to points]: ";
// The banner names the plug-in path twice: once for the load and once as the real module name.
const std::string stubLoaded = std::string("Windows LoadLibrary ") + STUB_PLUGIN + "\n" + "Real module name \"" +
                               STUB_PLUGIN + "\"  oxa_console_stub\n";
const std::string deviceLine = " Device: <Console Stub> unknown device   id: 0\n";
const std::string destructor = "OXAutomationDriver::~OXAutomationDriver\n";

// What the operator types into one session, and the environment entries it
// runs with.
struct Session {
    std::string input;
    // Entries of the form NAME=value, given to the console process.
    std::vector<std::string> environment = {};
};

// Sessions side by side, a process each, their results in the order given: a
// busy machine gives them their turns together rather than one after
// another, which kept a test of many sessions beyond its time-out.
std::vector<ProcessResult> consoles(const std::string& plugin, const std::vector<Session>& sessions) {
    // Every session shares one directory, running at the same time. With no automation folder, no
    // session can read a configuration another one saved.
    ScratchDir dir;  // no automation folder: nothing is saved between runs
    std::vector<std::future<ProcessResult>> running;
    for (const Session& session : sessions)
        running.push_back(std::async(std::launch::async, [&dir, &plugin, session] {
            return runProcess({OXA_TEST_BIN, plugin}, session.input, dir.path(), 20000, session.environment);
        }));
    std::vector<ProcessResult> results;
    // The futures are collected in the order they were started, so results[i] belongs to
    // sessions[i]. get also rethrows any exception from runProcess.
    for (auto& result : running) results.push_back(result.get());
    return results;
}

ProcessResult console(const std::string& plugin, const std::string& input,
                      const std::vector<std::string>& environment = {}) {
    return consoles(plugin, {{input, environment}}).front();
}

// The configuration dialogue of the stub with both items kept.
std::string dialogue(int connected, const std::string& connectAfter = "0") {
    // Both items are kept, so each line ends with " Using default value".
    return fetch + " Device: device connected:" + std::to_string(connected) + " Console Stub   id: 0\n" +
           " Item: Port <port> [string] = COM1 |  Edit?[y/N] :>  Using default value\n" +
           " Item: Connect after <connectAfter> [int] = " + connectAfter + " |  Edit?[y/N] :>  Using default value\n";
}

std::string point(int id, const char* name, const char* caption, bool readonly, const std::string& value,
                  const char* unit) {
    // The readonly marker goes before " = ". A writable point therefore shows " {float}  = 0 [V]"
    // with two spaces, and a read-only one shows " {float} readonly  = 1.5 [A]".
    return " Point: " + std::to_string(id) + " <" + name + "> " + caption + " {float} " +
           (readonly ? "readonly " : "") + " = " + value + " [" + unit + "]";
}

const std::string change = "\n Change?[y/N] :> ";
const std::string typeValue = " Type new value :> ";

}  // namespace

// No plug-in argument, and one argument too many, both end with exit 1 and the usage text on
// stderr only.
TEST(Console, ArgumentErrors) {
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{OXA_TEST_BIN}, std::vector<std::string>{OXA_TEST_BIN, "a", "b"}}) {
        ProcessResult r = runProcess(argv, "");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Wrong number of arguments.\nUsage: oxa_test <driver filename>\n");
    }
}

TEST(Console, PluginThatDoesNotLoad) {
    ProcessResult r = console("no_such_plugin.so", "");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Windows LoadLibrary no_such_plugin.so\n");
    // Only the start of stderr is fixed; the loader's own reason follows it and varies.
    EXPECT_EQ(r.err.rfind("LoadLibrary failed\n", 0), 0u) << r.err;
}

TEST(Console, PluginLackingAnExport) {
    // This plug-in lacks ox_get_value. The console names that export after the dashes and exits
    // with 1.
    ProcessResult r = console(MISSING_PLUGIN, "");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, std::string("Windows LoadLibrary ") + MISSING_PLUGIN + "\n" + dashes);
    EXPECT_EQ(r.err, "failed GetProcAddress ox_get_value\n");
}

// One whole session: keep and edit items, list the points, read and write a
// point, a read-only point, an unknown id, and -1 to unload and leave.
TEST(Console, FullSession) {
    // The first line keeps the port, "yes" edits connectAfter and "2" sets it. Then P lists the
    // points, 0 selects voltage, y and 230.5 write it, and n declines a second change. 1 reads the
    // read-only current without offering a change, 99 selects nothing, and -1 unloads.
    ProcessResult r = console(STUB_PLUGIN, "\nyes\n2\nP\n0\ny\n230.5\nn\n1\n99\n-1\n");
    const std::string expected =
        stubLoaded + dashes + fetch + " Device: device connected:1 Console Stub   id: 0\n" +
        " Item: Port <port> [string] = COM1 |  Edit?[y/N] :>  Using default value\n" +
        " Item: Connect after <connectAfter> [int] = 0 |  Edit?[y/N] :>  Type new value :>  Using 2\n" +
        // connected after two checks: the second fetch reports it
        fetch + fetch + prompt + fetch + "\nAvailable points:\n" +
        " Device: <Console Stub>   caption: unknown caption   id: 0  connected: 1\n" +
        " Point: [0 ] <voltage> Voltage [float]  readonly:false\n" +
        " Point: [1 ] <current> Current [float]  readonly:true\n" +
        " Point: [2 ] <broken> Broken [float]  readonly:true\n" + " Point: [3 ] <link> Link [float]  readonly:false\n" +
        " Point: [4 ] <settle> Settle [float]  readonly:false\n" + prompt + deviceLine +
        point(0, "voltage", "Voltage", false, "0", "V") + change + typeValue + "\n" +
        // the rest of the value's line selects nothing new: the point again
        prompt + deviceLine + point(0, "voltage", "Voltage", false, "230.5", "V") + change + "\n" + prompt +
        deviceLine + point(1, "current", "Current", true, "1.5", "A") + "\n" + prompt +
        deviceLine +                       // 99: no such point
        prompt + deviceLine + destructor;  // -1: unloaded
    // The stdout must match exactly, and the "Device connected" notice goes to stderr.
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "Device connected. \n");
    EXPECT_EQ(r.exitCode, 0);
}

// The expected answers show that a line with a y or Y anywhere, such as "Maybe" or "okay", edits.
// Lines without one, such as "", n, N and "sure", keep the value.
TEST(Console, ItemEditAnswers) {
    const struct {
        const char* answer;
        bool edits;
    } answers[] = {{"y", true}, {"Y", true},  {"yes", true}, {"Maybe", true}, {"okay", true},
                   {"", false}, {"n", false}, {"N", false},  {"sure", false}};
    std::vector<Session> sessions;
    for (const auto& a : answers)
        sessions.push_back({std::string(a.answer) + "\n" + (a.edits ? "COM9\n" : "") + "\nq\n"});
    const std::vector<ProcessResult> results = consoles(STUB_PLUGIN, sessions);
    const std::string edited = " Item: Port <port> [string] = COM1 |  Edit?[y/N] :>  Type new value :>  Using COM9\n";
    for (size_t i = 0; i < results.size(); ++i) {
        const auto& a = answers[i];
        const ProcessResult& r = results[i];
        // The edited line appears only when the answer edits, and every session exits with 0.
        EXPECT_EQ(r.out.find(edited) != std::string::npos, a.edits) << a.answer << "\n" << r.out;
        EXPECT_EQ(r.exitCode, 0) << a.answer;
    }
}

TEST(Console, DeviceThatNeverConnectsCostsFourFetches) {
    // With connectAfter at 1000 the stub stays unconnected for the whole session.
    ProcessResult r = console(STUB_PLUGIN, "\ny\n1000\nq\n");
    const std::string afterDialogue = " Using 1000\n";
    const auto at = r.out.find(afterDialogue);
    ASSERT_NE(at, std::string::npos) << r.out;
    // After four fetches without a connection the console goes on to the prompt, and stderr
    // carries no connection notice.
    EXPECT_EQ(r.out.substr(at + afterDialogue.size()), fetch + fetch + fetch + fetch + prompt + destructor);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
}

TEST(Console, SelectionLines) {
    // Q and q are looked for before P and p, anywhere in the line.
    ProcessResult quit = console(STUB_PLUGIN, "\n\n12q\n");
    EXPECT_EQ(quit.out, stubLoaded + dashes + dialogue(1) + fetch + prompt + destructor);
    EXPECT_EQ(quit.exitCode, 0);

    // "p5" lists the points instead of selecting point 5. "PQ" then quits, because Q is looked for
    // first.
    ProcessResult list = console(STUB_PLUGIN, "\n\np5\nPQ\n");
    EXPECT_NE(list.out.find(prompt + fetch + "\nAvailable points:\n"), std::string::npos);
    EXPECT_EQ(list.exitCode, 0);
}

TEST(Console, SetFailureWithTimeoutRestarts) {
    // After the restart the rest of the value's line answers the first item.
    ProcessResult r = console(STUB_PLUGIN, "\n\n3\ny\n5\n\nq\n");
    // The failure is reported twice: once with the value, once with FAILED.
    const std::string failure =
        "ox_set_value 5 for pointId=3 failed:  Communication Timeout\n"
        "ox_set_value FAILED for pointId=3 failed:  Communication Timeout\n";
    // The plug-in stays loaded: no second "Real module name", state kept.
    const std::string expected = stubLoaded + dashes + dialogue(1) + fetch + prompt + deviceLine +
                                 point(3, "link", "Link", false, "0", "V") + change + typeValue + failure +
                                 "Windows LoadLibrary " + STUB_PLUGIN + "\n" + dashes + dialogue(1) + fetch + prompt +
                                 destructor;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exitCode, 0);
}

TEST(Console, SettleFailureDoesNotRestart) {
    // A -2 result prints the failure and returns to the prompt with no reload. The rest of the
    // value's line shows point 4 again, and the empty line declines the change.
    ProcessResult r = console(STUB_PLUGIN, "\n\n4\ny\n5\n\nq\n");
    const std::string shown = deviceLine + point(4, "settle", "Settle", false, "0", "V") + change;
    const std::string expected = stubLoaded + dashes + dialogue(1) + fetch + prompt + shown + typeValue +
                                 "ox_set_value 5 for pointId=4 failed:  Value set timeout\n" + "\n" + prompt + shown +
                                 "\n" + prompt + destructor;
    EXPECT_EQ(r.out, expected);
}

TEST(Console, ReadFailureRestarts) {
    // The read of point 2 fails and the console reloads the plug-in. The two empty lines then keep
    // both items of the new dialogue, and q quits.
    ProcessResult r = console(STUB_PLUGIN, "\n\n2\n\n\nq\n");
    EXPECT_EQ(r.exitCode, 0);
    const std::string expected = stubLoaded + dashes + dialogue(1) + fetch + prompt + deviceLine +
                                 "get_value FAILED for pointId=2 failed:  Read error\n" + "Windows LoadLibrary " +
                                 STUB_PLUGIN + "\n" + dashes + dialogue(1) + fetch + prompt + destructor;
    EXPECT_EQ(r.out, expected);
}

TEST(Console, EndOfInputEndsAtAnyPrompt) {
    // Cut the session short at the item prompt, the new value, the point
    // prompt, the change prompt and the number.
    const std::vector<Session> sessions = {{""}, {"y\n"}, {"\n\n"}, {"\n\n0\n"}, {"\n\n0\ny\n"}};
    const std::vector<ProcessResult> results = consoles(STUB_PLUGIN, sessions);
    for (size_t i = 0; i < results.size(); ++i) {
        const std::string& input = sessions[i].input;
        const ProcessResult& r = results[i];
        // Every cut ends with exit 1, not a time-out, and "End of input." is the last text on
        // stderr.
        EXPECT_EQ(r.exitCode, 1) << input;
        EXPECT_FALSE(r.timedOut) << input;
        const std::string end = "End of input.\n";
        ASSERT_GE(r.err.size(), end.size());
        EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << input;
    }
}

TEST(Console, ValueThatIsNotANumber) {
    ProcessResult r = console(STUB_PLUGIN, "\n\n0\ny\nabc\nq\n");
    // "abc" is rejected on stderr, the voltage stays 0, and the console returns to the prompt,
    // where q quits.
    EXPECT_EQ(r.err, "Device connected. \nNot a number: abc\n");
    const std::string expected = stubLoaded + dashes + dialogue(1) + fetch + prompt + deviceLine +
                                 point(0, "voltage", "Voltage", false, "0", "V") + change + typeValue + "\n" + prompt +
                                 destructor;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exitCode, 0);
}

// Each document is unusable: malformed XML, the wrong root, a device with no configuration, no
// points element, a point id that is not a number, and a size query reporting 0 or -5. Each case
// must end with exit 1 and a message on stderr, never through std::terminate.
TEST(Console, UnusableDocumentsEndInAnOrderlyWay) {
    const std::string device = "<oxautomation><device id=\"0\" name=\"Raw\" connected=\"true\">";
    const std::string items = "<configuration><item name=\"a\">1</item></configuration>";
    const struct {
        std::string document, size, input;
    } cases[] = {
        {"this is not xml <", "", ""},
        {"<other/>", "", ""},
        {device + "<points/></device></oxautomation>", "", ""},
        {device + items + "</device></oxautomation>", "", "\n0\n"},
        {device + items + "<points><point id=\"x\"/></points></device></oxautomation>", "", "\n0\n"},
        {device + items + "<points/></device></oxautomation>", "0", ""},
        {device + items + "<points/></device></oxautomation>", "-5", ""},
    };
    std::vector<Session> sessions;
    for (const auto& c : cases) {
        Session session{c.input, {"RAW_DOC=" + c.document}};
        // RAW_SIZE is set only when a case gives one. Without it the raw plug-in reports the
        // document's length plus one.
        if (!c.size.empty()) session.environment.push_back("RAW_SIZE=" + c.size);
        sessions.push_back(session);
    }
    const std::vector<ProcessResult> results = consoles(RAW_PLUGIN, sessions);
    for (size_t i = 0; i < results.size(); ++i) {
        const auto& c = cases[i];
        const ProcessResult& r = results[i];
        EXPECT_EQ(r.exitCode, 1) << c.document;
        EXPECT_FALSE(r.timedOut);
        EXPECT_NE(r.err, "") << c.document;
        // "terminate" in stderr would come from an exception that escaped the console.
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
    }
}
