// The framework as a host sees it: stub plug-ins of every build profile,
// loaded with dlopen and driven through their exports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/itech_ac_document.h"
#include "tests/support/plugin.h"
#include "tests/support/process.h"

using oxtest::OutputCapture;
using oxtest::Plugin;
using oxtest::ScratchDir;
namespace fs = std::filesystem;

namespace {

// One build of the stub plug-in, together with the behaviour that the tests below expect of that
// build.
struct Profile {
    // The profile's own name. It names the test instance, PrintTo prints it, and stem turns it
    // into the configuration file's name, so "full" leads to automation/oxa_stub_full.xml.
    const char* name;
    // Path of the built stub library. It is handed to Plugin for loading and to definedSymbols for
    // the export list.
    const char* file;
    // The tests read only two values. 13 expects three exports beyond the four ox_ functions, and
    // 8 expects no log file and no destructor message.
    int slots;
    // When true, an element whose name merely contains an item's name sets that item, so
    // "mytolerance" sets tolerance. Otherwise names must match exactly.
    bool contained;
    bool visible;  // visible attribute, 6 digits, "...XML path", stderr lines
    // Significant digits used when writing doubles; stubDocument turns it into the expected texts
    // of tolerance and big.
    int digits;
};

// Every EachProfile test runs once per row. Only "visible" has visible set and 6 digits, and only
// "full" has 13 slots.
const Profile profiles[] = {
    {"full", STUB_full, 13, false, false, 17},    {"basic", STUB_basic, 9, false, false, 17},
    {"visible", STUB_visible, 9, false, true, 6}, {"contained", STUB_contained, 9, true, false, 16},
    {"legacy", STUB_legacy, 8, true, false, 16},
};

// GoogleTest finds this through argument-dependent lookup; without it a parameter would be printed
// as raw bytes instead of its name.
void PrintTo(const Profile& p, std::ostream* out) {
    *out << p.name;
}

// Stem of the file the plug-in saves and reads under automation/. The ModulePath tests show it
// follows the library's file name, so this holds only for the stubs under their built names.
std::string stem(const Profile& p) {
    return std::string("oxa_stub_") + p.name;
}

// Each test gets a fresh ScratchDir. The tests hand the same relative paths to it and to plain
// system calls, so it is the working directory where the plug-in keeps its file.
class EachProfile : public ::testing::TestWithParam<Profile> {
protected:
    ScratchDir dir;
};

// The generator makes instances read as Framework/EachProfile.<Test>/full and so on, which needs
// names that are valid identifier parts, as the lower-case profile names are.
INSTANTIATE_TEST_SUITE_P(Framework, EachProfile, ::testing::ValuesIn(profiles),
                         [](const auto& info) { return std::string(info.param.name); });

// The document of the stub in its defaults, as each profile writes it.
std::string stubDocument(const Profile& p, bool connected) {
    // Only the 6-digit profile writes 1234567 in exponent form; 16 and 17 digits both write it
    // whole.
    const bool six = p.digits == 6;
    // 0.1 has no exact binary value. At 17 digits the error shows as 0.10000000000000001, while 16
    // and 6 digits round it back to 0.1. The reading point's default reuses this text.
    const std::string tolerance = p.digits == 17 ? "0.10000000000000001" : "0.1";
    // Also the default text of point0Mode, whose default is the same 1234567.
    const std::string big = six ? "1.23457e+06" : "1234567";
    // Builds one point element. Attribute order and spacing must match exactly, because the tests
    // compare whole documents with EXPECT_EQ.
    auto point = [&](int id, const std::string& name, const std::string& caption, const std::string& def,
                     const std::string& unit, const std::string& type, bool readonly, bool visible) {
        std::string text = "<point id=\"" + std::to_string(id) + "\" name=\"" + name + "\" caption=\"" + caption +
                           "\" default=\"" + def + "\" unit=\"" + unit + "\" type=\"" + type + "\" readonly=\"" +
                           (readonly ? "true" : "false") + "\"";
        // Only profiles with visible set write the attribute. In the stub every point except
        // throwing (id 3) is visible.
        if (p.visible) text += std::string(" visible=\"") + (visible ? "true" : "false") + "\"";
        return text + "/>";
    };
    // The device name carries the escaped form of the stub's name. connected is false once point 0
    // has been made to fail, as the first test shows. Items and points follow the stub's creation
    // order, and the last point is a Point left untouched, written with name and caption "unnamed"
    // and type void.
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") +
           "<oxautomation version=\"1.2.3\">"
           "<device id=\"0\" name=\"Stub &lt;Device&gt; &amp; &quot;Co&quot;\" connected=\"" +
           (connected ? "true" : "false") +
           "\">"
           "<configuration>"
           "<item name=\"port\" caption=\"Port\" type=\"string\" unit=\"\">COM1</item>"
           "<item name=\"baudrate\" caption=\"Baudrate\" type=\"int\" unit=\"\">9600</item>"
           "<item name=\"tolerance\" caption=\"Tolerance\" type=\"double\" unit=\"V\">" +
           tolerance +
           "</item>"
           "<item name=\"big\" caption=\"Big\" type=\"double\" unit=\"\">" +
           big +
           "</item>"
           "<item name=\"zero\" caption=\"Zero\" type=\"double\" unit=\"\">0</item>"
           "<item name=\"one\" caption=\"One\" type=\"double\" unit=\"\">1</item>"
           "<item name=\"enabled\" caption=\"Enabled\" type=\"bool\" unit=\"\">true</item>"
           "<item name=\"blank\" caption=\"Blank\" type=\"string\" unit=\"\">&#32; </item>"
           "<item name=\"empty\" caption=\"Empty\" type=\"string\" unit=\"\"/>"
           "<item name=\"escaped\" caption=\"Esc &lt;&amp;&gt;\" type=\"string\" unit=\"\">"
           "&lt;a&amp;b&gt;&quot;c&apos;</item>"
           "</configuration>"
           "<points>" +
           point(0, "reading", "Caption reading", tolerance, "V", "float", true, true) +
           point(1, "point0Mode", "Caption point0Mode", big, "V", "float", false, true) +
           point(2, "echo", "Caption echo", "0", "V", "float", false, true) +
           point(3, "throwing", "Caption throwing", "1", "V", "float", false, false) +
           point(4, "errorLength", "Caption errorLength", "9600", "V", "float", false, true) +
           point(5, "unnamed", "unnamed", "0", "", "void", true, true) + "</points></device></oxautomation>";
}

// Wraps configuration children in the smallest document that has a configuration. deviceExtra
// lands inside device ahead of configuration, as the debug test does with "<debug>1</debug>".
std::string configWith(const std::string& children, const std::string& deviceExtra = "") {
    return "<oxautomation><device>" + deviceExtra + "<configuration>" + children +
           "</configuration></device></oxautomation>";
}

using Names = std::vector<std::string>;

// The names in a folder, sorted.
Names entries(const std::string& folder) {
    Names names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no order. Sorting lets tests compare whole listings, which catches
    // any extra file left beside the configuration file.
    std::sort(names.begin(), names.end());
    return names;
}

// The text of one item element in a document.
std::string itemText(const std::string& document, const std::string& name) {
    // A text search, not a parse. The closing quote after the name keeps "tolerance" from matching
    // "mytolerance", the first match wins, and escapes come back undecoded.
    const std::string start = "<item name=\"" + name + "\"";
    const auto at = document.find(start);
    // A bare < would be escaped inside an item's text, so "<missing>" can never pass for a present
    // item's text.
    if (at == std::string::npos) return "<missing>";
    const auto close = document.find('>', at);
    // A '/' just before '>' means a self-closing element, such as <item name="empty" .../>, whose
    // text is empty.
    if (document[close - 1] == '/') return "";
    const auto end = document.find("</item>", close);
    // Everything between the start tag's '>' and the next "</item>", white space included; the
    // port check relies on that.
    return document.substr(close + 1, end - close - 1);
}

}  // namespace

TEST_P(EachProfile, WritesTheDocumentByteForByte) {
    Plugin plugin(GetParam().file);
    // A fresh load answers with every default and connected true, since point 0 starts in mode 0
    // and reads.
    EXPECT_EQ(plugin.config(), stubDocument(GetParam(), true));
    // Point 1 is point0Mode. With point 0 failing, the second document differs from the first only
    // in connected="false".
    ASSERT_EQ(plugin.setValue(1, 1), 0);  // point 0 fails from now on
    EXPECT_EQ(plugin.config(), stubDocument(GetParam(), false));
}

TEST_P(EachProfile, SizeQueryCountsTheTerminatingNul) {
    Plugin plugin(GetParam().file);
    char errorText[OXA_ERROR_TEXT_SIZE] = {};
    // A null buffer asks for the size only. The answer counts the terminating nul, so a document
    // of n characters gives n + 1.
    const int size = plugin.getConfigFn(nullptr, errorText);
    EXPECT_EQ(size, static_cast<int>(stubDocument(GetParam(), true).size() + 1));
}

// Alternating point 0 makes the connected flag differ between the size query
// and the copy; the copy must stay within the reported size either way.
TEST_P(EachProfile, CopyNeverExceedsTheMeasuredSize) {
    Plugin plugin(GetParam().file);
    // Modes 2 and 3 alternate point 0 from opposite starting states, so both phases of the change
    // between size query and copy are tried.
    for (int mode : {2, 3}) {
        ASSERT_EQ(plugin.setValue(1, mode), 0);
        // Starts at neither 0 nor -1, so the check below shows that config really wrote a status.
        int status = -9;
        // Plugin::config copies into a buffer of exactly the reported size
        // and throws when anything past it was touched.
        const std::string document = plugin.config(&status);
        EXPECT_EQ(status, 0);
        // In both phases the copy that reaches the caller says the device is connected.
        EXPECT_NE(document.find("connected=\"true\""), std::string::npos) << "mode " << mode;
    }
}

TEST_P(EachProfile, ReadFailuresHaveTheirTexts) {
    Plugin plugin(GetParam().file);
    // Only the visible profile adds " path" to the text for a document with no configuration
    // element.
    const std::string missing = GetParam().visible ? "Wrong configuration XML path" : "Wrong configuration XML";
    // Text that does not parse gives the format text. A document that parses but has no
    // configuration gives the missing text. An item whose text will not convert gives the data
    // text, such as "9600x" for an int or "1,5" for a double.
    const struct {
        std::string xml, text;
    } cases[] = {
        {"<oxautomation><device>", "Wrong configuration XML format"},
        {"not xml at all <", "Wrong configuration XML format"},
        {"", missing},  // an empty document parses; it just has no configuration
        {"<oxautomation><device/></oxautomation>", missing},
        {"<other/>", missing},
        {configWith("<item name=\"baudrate\">9600x</item>"), "Wrong configuration XML data"},
        {configWith("<item name=\"baudrate\"></item>"), "Wrong configuration XML data"},
        {configWith("<item name=\"zero\">1,5</item>"), "Wrong configuration XML data"},
        {configWith("<item name=\"enabled\">yes</item>"), "Wrong configuration XML data"},
    };
    for (const auto& c : cases) {
        std::string error;
        // Each case must fail with -1 and exactly its own text.
        EXPECT_EQ(plugin.setConfig(c.xml, &error), -1) << c.xml;
        EXPECT_EQ(error, c.text) << c.xml;
    }
    // Each data case holds only its failing item, so nothing was read before the failure and every
    // item keeps its default.
    EXPECT_EQ(plugin.config(), stubDocument(GetParam(), true)) << "a rejected document changed an item";
}

TEST_P(EachProfile, ConvertsValueTexts) {
    Plugin plugin(GetParam().file);
    // White space around numbers and booleans is allowed, so " 9600 \n" reads as 9600 and "\t-2.5
    // " as -2.5. "0" is a boolean false, and an empty element gives an empty string.
    ASSERT_EQ(plugin.setConfig(configWith("<item name=\"baudrate\"> 9600 \n</item>"
                                          "<item name=\"zero\">\t-2.5 </item>"
                                          "<item name=\"enabled\">0</item>"
                                          "<item name=\"port\">\n  /dev/ttyUSB0 \n</item>"
                                          "<item name=\"empty\"></item>")),
              0);
    std::string document = plugin.config();
    EXPECT_EQ(itemText(document, "baudrate"), "9600");
    EXPECT_EQ(itemText(document, "zero"), "-2.5");
    EXPECT_EQ(itemText(document, "enabled"), "false");
    EXPECT_EQ(itemText(document, "port"), "\n  /dev/ttyUSB0 \n") << "text items keep their white space";
    EXPECT_EQ(itemText(document, "empty"), "");
    // Each document first sets enabled to false and then to the text. Ending with true proves that
    // the text converts and that the later element overrides the earlier one.
    for (const char* text : {"1", "true", " true "}) {
        ASSERT_EQ(plugin.setConfig(configWith("<item name=\"enabled\">false</item>"
                                              "<item name=\"enabled\">" +
                                              std::string(text) + "</item>")),
                  0)
            << text;
        EXPECT_EQ(itemText(plugin.config(), "enabled"), "true") << text << ": the later element wins";
    }
}

TEST_P(EachProfile, ItemsReadBeforeAFailureKeepTheirValues) {
    Plugin plugin(GetParam().file);
    std::string error;
    // Reading stops at "oops", which is no double. port and the element named setting were applied
    // before it, and zero, which comes after, never is.
    EXPECT_EQ(plugin.setConfig(configWith("<item name=\"port\">COM7</item>"
                                          "<setting name=\"baudrate\">19200</setting>"
                                          "<item name=\"one\">oops</item>"
                                          "<item name=\"zero\">5</item>"),
                               &error),
              -1);
    EXPECT_EQ(error, "Wrong configuration XML data");
    const std::string document = plugin.config();
    EXPECT_EQ(itemText(document, "port"), "COM7");
    EXPECT_EQ(itemText(document, "baudrate"), "19200") << "any element name is read like an item";
    // 0 is zero's default, left alone because its element followed the failing one.
    EXPECT_EQ(itemText(document, "zero"), "0");
}

TEST_P(EachProfile, MatchesItemNamesExactlyOrContained) {
    Plugin plugin(GetParam().file);
    // The comment and the element without a name are skipped without error, since setConfig still
    // returns 0.
    ASSERT_EQ(plugin.setConfig(configWith("<item name=\"mytolerance\">0.5</item>"
                                          "<item>ignored</item>"
                                          "<!-- a comment -->")),
              0);
    // Contained profiles take 0.5 from "mytolerance"; the others keep tolerance's default text for
    // their profile.
    const std::string expected = GetParam().contained ? "0.5" : itemText(stubDocument(GetParam(), true), "tolerance");
    EXPECT_EQ(itemText(plugin.config(), "tolerance"), expected);
}

TEST_P(EachProfile, DebugElementSwitchesTheLogOn) {
    Plugin plugin(GetParam().file);
    // The 8-slot legacy profile has no log: it neither prints the message nor makes the file.
    const bool hasLog = GetParam().slots != 8;
    OutputCapture out;
    // The debug element sits inside device, beside configuration, not among the items.
    ASSERT_EQ(plugin.setConfig(configWith("", "<debug>1</debug>")), 0);
    const std::string printed = out.take();
    // The message names the log file, which then appears in the working directory.
    EXPECT_EQ(printed.find("DEBUG ENABLED oxautomation.log\n") != std::string::npos, hasLog) << printed;

    std::string error;
    // Point 4 fails with a message as long as the value written. Here that is 300 letters, of
    // which the error text keeps only the first 255.
    EXPECT_EQ(plugin.setValue(4, 300, &error), -1);
    ASSERT_EQ(error.size(), 255u);
    // Value 3 gives "abc", the first three letters of the same pattern.
    EXPECT_EQ(plugin.setValue(4, 3, &error), -1);
    EXPECT_EQ(error, "abc");
    if (!hasLog) {
        EXPECT_FALSE(dir.exists("oxautomation.log"));
        return;
    }
    const std::string log = dir.read("oxautomation.log");
    // 300 + 3 = 303. Each message is logged whole, even the one cut short in the error text, with
    // nothing between messages.
    ASSERT_EQ(log.size(), 303u) << "whole messages, no separators";
    std::string message300;
    // Same letter cycle as the stub: position i holds 'a' + i % 26, so the 27th letter is 'a'
    // again.
    for (int i = 0; i < 300; ++i) message300 += char('a' + i % 26);
    EXPECT_EQ(log, message300 + "abc");

    // A document without the element switches it off again.
    ASSERT_EQ(plugin.setConfig(configWith("")), 0);
    // The setConfig without debug switched logging off, so this 5-letter failure leaves the log at
    // 303 bytes.
    EXPECT_EQ(plugin.setValue(4, 5, &error), -1);
    EXPECT_EQ(dir.read("oxautomation.log").size(), 303u);
}

TEST_P(EachProfile, UnknownPointAndThrowingDevice) {
    Plugin plugin(GetParam().file);
    std::string error;
    double value = 0;
    // 99 is no point's id. The lookup throws, and the export turns that into -1 with the id in the
    // text.
    EXPECT_EQ(plugin.getValue(99, value, &error), -1);
    EXPECT_EQ(error, "Not supported point 99");
    EXPECT_EQ(plugin.getValue(3, value, &error), -1);
    // A std::exception thrown by the device passes its what() text through.
    EXPECT_EQ(error, "stub failure");
    EXPECT_EQ(plugin.setValue(3, 1, &error), -1);
    // The setter throws the int 17, which carries no text, hence the fixed "Unknown error".
    EXPECT_EQ(error, "Unknown error");
    // A null error buffer is never written.
    PointValue record{};
    // From here on the raw exports are called with a null error buffer. Each call must still
    // return -1 without writing anywhere.
    EXPECT_EQ(plugin.getValueFn(99, &record, nullptr), -1);
    EXPECT_EQ(plugin.setValueFn(3, &record, nullptr), -1);
    EXPECT_EQ(plugin.setConfigFn("<bad", nullptr), -1);
    EXPECT_EQ(plugin.setConfigFn(nullptr, nullptr), -1);
    char errorText[OXA_ERROR_TEXT_SIZE] = {};
    // A null document counts as malformed XML.
    EXPECT_EQ(plugin.setConfigFn(nullptr, errorText), -1);
    EXPECT_STREQ(errorText, "Wrong configuration XML format");
    // A successful call leaves an earlier text alone.
    EXPECT_EQ(plugin.getValue(0, value, &error), 0);
    // The mode is still 0 here, so point 0 reads the stub's fixed 42.5.
    EXPECT_EQ(value, 42.5);
}

TEST_P(EachProfile, ExportsExactlyItsInterface) {
    const std::string symbols = oxtest::definedSymbols(GetParam().file);
    std::vector<std::string> names;
    std::string line;
    // Splits the newline-separated symbol list and drops empty lines, such as a trailing one.
    for (char c : symbols) {
        if (c == '\n') {
            if (!line.empty()) names.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    std::vector<std::string> expected = {"ox_get_config", "ox_get_value", "ox_set_config", "ox_set_value"};
    // Only the 13-slot profile also exports the allocation and callback functions. Both expected
    // lists are kept sorted, to match names after the sort below.
    if (GetParam().slots == 13)
        expected = {"ox_allocate", "ox_get_config", "ox_get_value", "ox_register_callback",
                    "ox_release",  "ox_set_config", "ox_set_value"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);

    if (GetParam().slots == 13) {
        Plugin plugin(GetParam().file);
        auto allocate = reinterpret_cast<ox_allocate_fn>(plugin.symbol("ox_allocate"));
        auto release = reinterpret_cast<ox_release_fn>(plugin.symbol("ox_release"));
        auto callback = reinterpret_cast<ox_register_callback_fn>(plugin.symbol("ox_register_callback"));
        // These exports must return 0 for every value tried, negative and very large ones
        // included.
        for (int v : {0, 1, -7, 1 << 30}) {
            EXPECT_EQ(allocate(v), 0);
            EXPECT_EQ(release(v), 0);
            EXPECT_EQ(callback(v, -v), 0);
        }
    }
}

TEST_P(EachProfile, ReadsTheFileUntilTheFirstSuccess) {
    // The file sits in automation/ under the working directory and is named by the profile's stem.
    dir.makeDir("automation");
    const std::string file = "automation/" + stem(GetParam()) + ".xml";
    // Cut-off XML, so loading it fails with the format error.
    dir.write(file, "<oxautomation><device>broken");
    Plugin plugin(GetParam().file);

    int status = -9;
    std::string error;
    OutputCapture err(2);
    // The failed load is reported through the error text, while the status stays 0 and the
    // defaults come back.
    std::string document = plugin.config(&status, &error);
    const std::string stderrText = err.take();
    EXPECT_EQ(status, 0) << "a malformed file does not fail the call";
    EXPECT_EQ(error, "Wrong configuration XML format");
    EXPECT_EQ(document, stubDocument(GetParam(), true));
    if (GetParam().visible) {
        EXPECT_NE(stderrText.find("getConfig failed to load file, error: Wrong configuration XML format\n"),
                  std::string::npos)
            << stderrText;
    }

    // The earlier load failed, so the next config call tries the file again and takes 115200 from
    // it.
    dir.write(file, configWith("<item name=\"baudrate\">115200</item>"));
    EXPECT_EQ(itemText(plugin.config(), "baudrate"), "115200");
    // After one successful load, later changes to the file are not picked up by this plug-in.
    dir.write(file, configWith("<item name=\"baudrate\">300</item>"));
    EXPECT_EQ(itemText(plugin.config(), "baudrate"), "115200") << "the file is read once";
}

TEST_P(EachProfile, MissingFileIsSkipped) {
    Plugin plugin(GetParam().file);
    // Standard error (descriptor 2) is captured because only the visible profile reports the
    // missing file there.
    OutputCapture err(2);
    int status = -9;
    std::string error;
    plugin.config(&status, &error);
    const std::string stderrText = err.take();
    EXPECT_EQ(status, 0);
    // Unlike the malformed file above, a missing file leaves the error text empty.
    EXPECT_EQ(error, "");
    EXPECT_EQ(stderrText.find("getConfig file not found\n") != std::string::npos, GetParam().visible) << stderrText;
}

TEST_P(EachProfile, SetConfigSavesTheFileAndNeverDestroysIt) {
    const std::string file = "automation/" + stem(GetParam()) + ".xml";
    Plugin plugin(GetParam().file);
    {
        // No automation folder: the save fails, setConfig succeeds anyway.
        OutputCapture err(2);
        EXPECT_EQ(plugin.setConfig(configWith("<item name=\"baudrate\">4800</item>")), 0);
        const std::string stderrText = err.take();
        EXPECT_FALSE(dir.exists(file));
        if (GetParam().visible) {
            EXPECT_NE(stderrText.find("save_config failed to open file " + file + "\n"), std::string::npos);
        }
    }
    dir.makeDir("automation");
    // With the folder present, the save succeeds and creates the file.
    EXPECT_EQ(plugin.setConfig(configWith("<item name=\"baudrate\">2400</item>")), 0);
    const std::string saved = dir.read(file);
    EXPECT_EQ(itemText(saved, "baudrate"), "2400");
    // The saved file holds the same text that config() returns, byte for byte.
    EXPECT_EQ(saved, plugin.config());
    // The debug switch is not part of what gets saved.
    EXPECT_EQ(saved.find("debug"), std::string::npos);

    // When the new file cannot be written whole (the disk full) the old one
    // stays as it was.
    {
        // Writes past 100 bytes fail inside this block, as on a full disk, so the longer document
        // cannot be saved. The configuration still applies, and setConfig returns 0.
        oxtest::FileSizeLimit diskFull(100);
        EXPECT_EQ(plugin.setConfig(configWith("<item name=\"baudrate\">1200</item>")), 0);
    }
    EXPECT_EQ(dir.read(file), saved);
    // Only the configuration file remains, so the failed save left no partial or extra file beside
    // it.
    EXPECT_EQ(entries(dir.path() + "/automation"), Names{stem(GetParam()) + ".xml"});
}

// Where and how the configuration file is kept is the user's: a link to a
// file kept elsewhere, a folder the host may not write, a file kept
// read-only or private. The cases that turn on permission bits run as a user
// without root powers (root ignores the bits).
namespace {

// The full profile's file, stem oxa_stub_full. The tests below load STUB_full, except the
// read-only one.
constexpr const char* fullFile = "automation/oxa_stub_full.xml";

std::string baudrateConfig(const std::string& baudrate) {
    return configWith("<item name=\"baudrate\">" + baudrate + "</item>");
}

// Returns the permission bits together with the set-id and sticky bits, or 0 when stat fails,
// which no mode checked here equals.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace

TEST(ConfigurationFile, ALinkIsFollowedToTheFileItNames) {
    ScratchDir dir;
    dir.makeDir("automation");
    dir.makeDir("shared");
    dir.write("shared/settings.xml", "old");
    // The link's target is relative to the link's own folder, so it resolves to
    // automation/../shared/settings.xml.
    ASSERT_EQ(symlink("../shared/settings.xml", fullFile), 0);
    Plugin plugin(STUB_full);
    for (const char* baudrate : {"2400", "4800"}) {
        SCOPED_TRACE(baudrate);
        ASSERT_EQ(plugin.setConfig(baudrateConfig(baudrate)), 0);
        // The save must write through the link, not replace it with a plain file.
        EXPECT_TRUE(fs::is_symlink(fullFile)) << "the link stays";
        EXPECT_EQ(itemText(dir.read("shared/settings.xml"), "baudrate"), baudrate);
    }
    EXPECT_EQ(entries(dir.path() + "/shared"), Names{"settings.xml"});
    EXPECT_EQ(entries(dir.path() + "/automation"), Names{"oxa_stub_full.xml"});
}

TEST(ConfigurationFile, KeepsItsModeAndOwner) {
    ScratchDir dir;
    dir.makeDir("automation");
    Plugin plugin(STUB_full);
    // A file made for the first time takes the process's default mode.
    const mode_t previousMask = umask(027);
    ASSERT_EQ(plugin.setConfig(baudrateConfig("2400")), 0);
    // Restored at once, so files made later in the run are not affected.
    umask(previousMask);
    EXPECT_EQ(modeOf(fullFile), 0640u);

    // A mode chosen by the user. A save that replaced the file with a new one would bring back
    // 0640.
    ASSERT_EQ(chmod(fullFile, 0600), 0);
    ASSERT_EQ(plugin.setConfig(baudrateConfig("4800")), 0);
    EXPECT_EQ(itemText(dir.read(fullFile), "baudrate"), "4800");
    EXPECT_EQ(modeOf(fullFile), 0600u) << "a private file stays private";

    if (geteuid() != 0) return;  // only root may give a file away
    ASSERT_EQ(chown(fullFile, 65534, 65534), 0);
    // Saving as root must not leave the file owned by root.
    ASSERT_EQ(plugin.setConfig(baudrateConfig("9600")), 0);
    struct stat st {};
    ASSERT_EQ(stat(fullFile, &st), 0);
    EXPECT_EQ(itemText(dir.read(fullFile), "baudrate"), "9600");
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ConfigurationFile, AWritableFileInAFolderThatIsNotIsRewrittenInPlace) {
    Plugin plugin(STUB_full);
    // Runs the body in a child process. Going by the skip below, the true argument has it run as a
    // user without root powers, and the body's return value comes back as code.
    const int code = oxtest::runInChild(
        [&] {
            ScratchDir dir;  // the unprivileged user's own
            dir.makeDir("automation");
            dir.write(fullFile, "old");
            // With 0555 no new name can be made in the folder, so the save has to write the
            // existing file.
            fs::permissions(dir.path() + "/automation", fs::perms(0555));
            {
                // Room for the old contents, not the new: the old stay whole.
                oxtest::FileSizeLimit diskFull(100);
                EXPECT_EQ(plugin.setConfig(baudrateConfig("1200")), 0);
            }
            // The 3-byte "old" fits under the limit and the new document does not, yet the file
            // still reads "old" rather than a cut-off document.
            EXPECT_EQ(dir.read(fullFile), "old");
            // Without the limit, the rewrite in place succeeds.
            EXPECT_EQ(plugin.setConfig(baudrateConfig("2400")), 0);
            EXPECT_EQ(itemText(dir.read(fullFile), "baudrate"), "2400");
            EXPECT_EQ(entries(dir.path() + "/automation"), Names{"oxa_stub_full.xml"});
            fs::permissions(dir.path() + "/automation", fs::perms(0755));  // so that it can go
            // The child's failed expectations show in its own output; only this exit code reaches
            // the parent.
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        true);
    // runInChild reports cannotDropPrivileges when it cannot switch user, and the test then skips
    // instead of failing.
    if (code == oxtest::cannotDropPrivileges) GTEST_SKIP() << "cannot run as a user without root powers";
    EXPECT_EQ(code, 0) << "the child's failures are above";
}

// A new file would take only one of the names, and only the process's own
// user as owner: such files are written over instead.
TEST(ConfigurationFile, AFileWithOtherNamesKeepsThemInStep) {
    ScratchDir dir;
    dir.makeDir("automation");
    dir.makeDir("shared");
    dir.write(fullFile, "old");
    // A second name for the same file. Replacing automation/'s entry with a new file would leave
    // shared/settings.xml holding the old contents.
    ASSERT_EQ(link(fullFile, "shared/settings.xml"), 0);
    Plugin plugin(STUB_full);
    ASSERT_EQ(plugin.setConfig(baudrateConfig("2400")), 0);
    const std::string saved = dir.read(fullFile);
    EXPECT_EQ(itemText(saved, "baudrate"), "2400");
    EXPECT_EQ(dir.read("shared/settings.xml"), saved);
    {
        // "115200" is two characters longer than "2400", so the new document needs saved.size() +
        // 2 bytes, one more than the limit allows.
        oxtest::FileSizeLimit diskFull(saved.size() + 1);  // the new document is longer
        EXPECT_EQ(plugin.setConfig(baudrateConfig("115200")), 0);
    }
    EXPECT_EQ(dir.read(fullFile), saved) << "a full disk cut the file";
    EXPECT_EQ(dir.read("shared/settings.xml"), saved);
    struct stat st {};
    ASSERT_EQ(stat(fullFile, &st), 0);
    // Two names still point to one file, so the save wrote over it instead of replacing it.
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(entries(dir.path() + "/automation"), Names{"oxa_stub_full.xml"});
}

TEST(ConfigurationFile, AnotherUsersFileKeepsItsOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    // Owned by someone else, writable by a group that the saving user (65534,
    // who may not give files away) is in; the folder is that user's.
    ScratchDir dir;
    // Opens the scratch folder to others, so the child's user can reach automation/ inside it.
    fs::permissions(dir.path(), fs::perms(0755));
    dir.makeDir("automation");
    // The folder belongs to the saving user, who could therefore make a replacement file there.
    // The test checks that the existing file is written over instead.
    ASSERT_EQ(chown("automation", 65534, 65534), 0);
    dir.write(fullFile, "old");
    const uid_t otherUser = 4242;
    // Owned by a user other than the saver, with the saver's group, and 0664 gives that group
    // write access.
    ASSERT_EQ(chown(fullFile, otherUser, 65534), 0);
    ASSERT_EQ(chmod(fullFile, 0664), 0);
    Plugin plugin(STUB_full);
    const int code = oxtest::runInChild(
        [&] {
            // Runs as the user without root powers, who may write the file through its group but
            // could not give a new file to its owner.
            EXPECT_EQ(plugin.setConfig(baudrateConfig("2400")), 0);
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        true);
    if (code == oxtest::cannotDropPrivileges) GTEST_SKIP() << "cannot run as a user without root powers";
    EXPECT_EQ(code, 0) << "the child's failures are above";
    EXPECT_EQ(itemText(dir.read(fullFile), "baudrate"), "2400");
    struct stat st {};
    ASSERT_EQ(stat(fullFile, &st), 0);
    // Owner, group and mode all stay as set, which a newly made file would not keep.
    EXPECT_EQ(st.st_uid, otherUser);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(entries(dir.path() + "/automation"), Names{"oxa_stub_full.xml"});
}

TEST(ConfigurationFile, AReadOnlyFileIsNotReplaced) {
    Plugin plugin(STUB_visible);  // the build that tells on standard error
    const int code = oxtest::runInChild(
        [&] {
            const std::string file = "automation/oxa_stub_visible.xml";
            ScratchDir dir;
            dir.makeDir("automation");
            dir.write(file, "kept");
            // Read-only even for its owner. The child's user owns the folder and could make a new
            // file there, which the save must not do.
            fs::permissions(dir.path() + "/" + file, fs::perms(0444));
            OutputCapture err(2);
            EXPECT_EQ(plugin.setConfig(baudrateConfig("2400")), 0) << "a configuration not saved still applies";
            // The visible build reports the failed save on standard error.
            EXPECT_NE(err.take().find("save_config failed to open file " + file + "\n"), std::string::npos);
            EXPECT_EQ(itemText(plugin.config(), "baudrate"), "2400");
            // The contents, the mode and the folder's listing are all unchanged.
            EXPECT_EQ(dir.read(file), "kept");
            EXPECT_EQ(modeOf(file), 0444u);
            EXPECT_EQ(entries(dir.path() + "/automation"), Names{"oxa_stub_visible.xml"});
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        true);
    if (code == oxtest::cannotDropPrivileges) GTEST_SKIP() << "cannot run as a user without root powers";
    EXPECT_EQ(code, 0) << "the child's failures are above";
}

TEST_P(EachProfile, UnloadRunsTheDestructor) {
    Plugin plugin(GetParam().file);
    OutputCapture out;
    plugin.unload();
    const std::string printed = out.take();
    // Unloading must run the device's destructor, which prints its name; the 8-slot profile prints
    // nothing.
    EXPECT_EQ(printed.find("OXAutomationDriver::~OXAutomationDriver\n") != std::string::npos, GetParam().slots != 8)
        << printed;
}

// The configuration file follows the plug-in's own file name, however the
// host named it, and lives under the working directory.
TEST(ModulePath, RelativeLoadGivesAbsolutePathAndStem) {
    ScratchDir dir;
    dir.makeDir("plugins/sub");
    dir.makeDir("automation");
    std::filesystem::copy_file(STUB_full, dir.path() + "/plugins/sub/oxa_renamed.so");
    OutputCapture out;
    // A relative path with a detour through "..", resolved from the working directory.
    Plugin plugin("plugins/sub/../sub/oxa_renamed.so");
    const std::string printed = out.take();
    // The plug-in prints its absolute path with the ".." resolved, then two spaces, then the file
    // name without ".so", which becomes the configuration file's stem.
    EXPECT_NE(printed.find("Real module name \"" + dir.path() + "/plugins/sub/oxa_renamed.so\"  oxa_renamed\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(plugin.setConfig(configWith("")), 0);
    // The saved file takes that stem rather than the stub's built name.
    EXPECT_TRUE(dir.exists("automation/oxa_renamed.xml"));
}

TEST(ModulePath, BareNameLoadsFromTheWorkingDirectory) {
    ScratchDir dir;
    std::filesystem::copy_file(STUB_basic, dir.path() + "/oxa_here.so");
    OutputCapture out;
    Plugin plugin("oxa_here.so");
    // Loaded by a bare name, the plug-in still prints an absolute path ending in /oxa_here.so, and
    // the stem oxa_here.
    EXPECT_NE(out.take().find("/oxa_here.so\"  oxa_here\n"), std::string::npos);
}

TEST(ExampleDocument, AcSupplyInItsDefaults) {
    ScratchDir dir;
    Plugin plugin(STUB_itech_ac);
    // The stub built with the itech_ac tables must write exactly the document that the helper
    // gives.
    EXPECT_EQ(plugin.config(), oxtest::itechAcFreshDocument());
}
