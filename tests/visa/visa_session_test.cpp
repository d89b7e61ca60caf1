// The VISA session layer against the test double VISA library: the exact
// calls it makes, what it prints, and how it takes what the library returns.
#include "drivers/visa/visa_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/plugin.h"
#include "tests/support/visa_double.h"

using oxtest::OutputCapture;
using oxtest::VisaDouble;
using Log = std::vector<std::string>;

namespace {

// Queued as the answer to the SYSTEM:ERROR? check that follows a query or a command, so that check
// passes and leaves errorText alone.
const std::string noError = "0,\"No error\"\n";
// Statuses are written as their 32-bit pattern and cast to signed, the form VisaException carries
// and prints; notFound shows as -1073807343 in the messages below.
constexpr std::int32_t notFound = static_cast<std::int32_t>(0xBFFF0011);
constexpr std::int32_t timedOut = static_cast<std::int32_t>(0xBFFF0015);

// Each test gets a fresh VisaDouble, which records every VISA call as one log line, and a Library
// bound to the same double, so the Scpi under test drives that double.
class VisaLayer : public ::testing::Test {
protected:
    // An Scpi of `dialect` with a session open on "R" (handles: manager 1,
    // find list 2, session 3); the log starts empty.
    std::unique_ptr<Scpi> connected(const ScpiDialect& dialect = e364xaDialect) {
        // The resource is listed before connect so that the listing finds it; the stdout capture
        // keeps connect's printed listing out of the test output.
        visa.addResource("R");
        auto scpi = std::make_unique<Scpi>(dialect, library);
        std::string resource = "R";
        OutputCapture quiet(1);
        EXPECT_EQ(scpi->connect(resource), 0);
        visa.clearLog();
        return scpi;
    }

    // visa scripts and inspects the double, and library loads that same file, so every call made
    // through Scpi lands in what visa records.
    VisaDouble visa{OXA_VISA_DOUBLE};
    std::shared_ptr<const platform::visa::Library> library = platform::visa::Library::bind(OXA_VISA_DOUBLE);
    // Starts as "untouched" so a test can tell whether a call wrote an error text into it; a
    // successful call must leave it as it is.
    char errorText[OXA_ERROR_TEXT_SIZE] = "untouched";
};

}  // namespace

// With an empty resource, connect prints every listed name, picks the last one and writes that
// name back into the caller's string.
TEST_F(VisaLayer, EmptyResourceOpensTheLastListedAndKeepsItsName) {
    for (const char* name : {"ASRL1::INSTR", "TCPIP0::a::5025::SOCKET", "TCPIP0::b::5025::SOCKET"})
        visa.addResource(name);
    OutputCapture out(1);
    {
        // The inner scope destroys the Scpi before the log is checked, so its closes of session 3
        // and manager 1 are in the log.
        Scpi scpi(e364xaDialect, library);
        std::string resource;
        EXPECT_EQ(scpi.connect(resource), 0);
        EXPECT_EQ(resource, "TCPIP0::b::5025::SOCKET");
        EXPECT_TRUE(scpi.connected());
    }
    EXPECT_EQ(out.take(),
              " VISA Resource: ASRL1::INSTR\n VISA Resource: TCPIP0::a::5025::SOCKET\n"
              " VISA Resource: TCPIP0::b::5025::SOCKET\n\n Default resource selected: TCPIP0::b::5025::SOCKET\n"
              "\n Trying to communicate with TCPIP0::b::5025::SOCKET\nSession for TCPIP0::b::5025::SOCKET\n");
    // The find list closes before the session opens; the session closes
    // before the manager.
    EXPECT_EQ(visa.log(),
              (Log{"viOpenDefaultRM = 1", "viFindRsrc(1, \"?*\")", "viFindNext(2)", "viFindNext(2)", "viClose(2)",
                   "viOpen(1, \"TCPIP0::b::5025::SOCKET\", 0, 1000) = 3", "viClose(3)", "viClose(1)"}));
}

// A non-empty resource is opened exactly as given, whether or not it is listed: "::b::" is part of
// one listed name, so a Found line names the match, while GPIB0::7::INSTR matches nothing and gets
// no Found line.
TEST_F(VisaLayer, ConfiguredResourceIsOpenedAsWritten) {
    struct Case {
        std::string resource;
        std::string found;  // the "Found" line, if any
    };
    for (const Case& c : {Case{"::b::", "\n Found TCPIP0::b::5025::SOCKET ::b::\n"}, Case{"GPIB0::7::INSTR", ""}}) {
        // reset empties the double between cases, so the second case lists only its own three
        // names and the handles again run 1, 2, 3.
        visa.reset();
        for (const char* name : {"TCPIP0::a::5025::SOCKET", "TCPIP0::b::5025::SOCKET", "TCPIP0::c::5025::SOCKET"})
            visa.addResource(name);
        OutputCapture out(1);
        Scpi scpi(e364xaDialect, library);
        std::string resource = c.resource;
        EXPECT_EQ(scpi.connect(resource), 0);
        EXPECT_EQ(resource, c.resource);
        EXPECT_EQ(out.take(),
                  " VISA Resource: TCPIP0::a::5025::SOCKET\n VISA Resource: TCPIP0::b::5025::SOCKET\n"
                  " VISA Resource: TCPIP0::c::5025::SOCKET\n" +
                      c.found + "\n Trying to communicate with " + c.resource + "\nSession for " + c.resource + "\n");
        // The Scpi is still alive here, so the last call logged is the open and not a close.
        EXPECT_EQ(visa.log().back(), "viOpen(1, \"" + c.resource + "\", 0, 1000) = 3");
    }
}

// Each failing step of connect, and a failing resource manager in the constructor, comes out as a
// VisaException whose text names the step and whose status is the one the library returned.
TEST_F(VisaLayer, OpenAndListFailuresLeaveAsVisaException) {
    OutputCapture quiet(1);
    {
        Scpi scpi(e364xaDialect, library);
        std::string resource = "TCPIP0::a::5025::SOCKET";
        try {
            scpi.connect(resource);
            FAIL() << "no resource at all";
        } catch (const VisaException& e) {
            // No resource was added, so the double's viFindRsrc reports notFound and connect
            // throws before any open is tried.
            EXPECT_STREQ(e.what(), "VISA error -1073807343: viFindRsrc failed");
            EXPECT_EQ(e.status, notFound);
        }
    }
    visa.addResource("A");
    visa.addResource("B");
    // viFindNext is made to report -1 while the list still has a second name to give, so the
    // listing fails partway.
    visa.script("viFindNext", -1);
    {
        Scpi scpi(e364xaDialect, library);
        std::string resource = "A";
        try {
            scpi.connect(resource);
            FAIL() << "viFindNext fails";
        } catch (const VisaException& e) {
            EXPECT_STREQ(e.what(), "VISA error -1: viFindNext failed");
        }
    }
    // Here the list succeeds but the open fails; the exception text is connect's own wording, not
    // the name of the VISA call.
    visa.script("viOpen", notFound);
    {
        Scpi scpi(e364xaDialect, library);
        std::string resource = "C";
        try {
            scpi.connect(resource);
            FAIL() << "viOpen fails";
        } catch (const VisaException& e) {
            EXPECT_STREQ(e.what(), "VISA error -1073807343: Could not connect to device");
        }
        // A failed open must not leave the object looking connected.
        EXPECT_FALSE(scpi.connected());
    }
    // With the manager itself failing, the Scpi constructor throws, so there is no object left to
    // connect.
    visa.script("viOpenDefaultRM", static_cast<std::int32_t>(0xBFFF009E));
    try {
        Scpi scpi(e364xaDialect, library);
        FAIL() << "no resource manager";
    } catch (const VisaException& e) {
        EXPECT_STREQ(e.what(), "VISA error -1073807202: Could not load Default Resource Manager");
    }
}

TEST_F(VisaLayer, ResourceListsTheLibraryGetsWrong) {
    // A success with no names lists nothing: no endless viFindNext, and an
    // empty value finds nothing to open.
    visa.script("viFindRsrc", 0, 0, "");
    OutputCapture out(1);
    Scpi scpi(e364xaDialect, library);
    std::string resource;
    // connect reports -1 instead of throwing, the resource string stays empty, and the log shows
    // the find list closed with no viFindNext and no viOpen.
    EXPECT_EQ(scpi.connect(resource), -1);
    EXPECT_EQ(resource, "");
    EXPECT_EQ(visa.log(), (Log{"viOpenDefaultRM = 1", "viFindRsrc(1, \"?*\")", "viClose(2)"}));

    // A name that fills the whole buffer without its NUL is taken up to the
    // buffer's end.
    const std::string longName(256, 'x');
    // A count of 2 makes connect ask viFindNext for one more name; that name, ASRL1::INSTR, is the
    // last listed and so the one opened.
    visa.script("viFindRsrc", 0, 2, longName);
    visa.script("viFindNext", 0, -1, "ASRL1::INSTR");
    EXPECT_EQ(scpi.connect(resource), 0);
    EXPECT_EQ(resource, "ASRL1::INSTR");
    // The printed listing carries all 256 characters of the long name, followed directly by the
    // second name.
    EXPECT_NE(out.take().find(" VISA Resource: " + longName + "\n VISA Resource: ASRL1::INSTR\n"), std::string::npos);
}

// maxCount reads mean the reply goes on: the layer keeps calling viRead with a 1024-byte buffer
// until a read ends on the termination status, here after 1024 + 1024 + 7 = 2055 bytes.
TEST_F(VisaLayer, RepliesAreReadInChunks) {
    auto scpi = connected();
    const std::string a(1024, 'a'), b(1024, 'b');
    visa.read(VisaDouble::maxCount, a);
    visa.read(VisaDouble::maxCount, b);
    visa.read(VisaDouble::term, "1234567");
    visa.read(VisaDouble::term, noError);
    std::string reply;
    EXPECT_TRUE(scpi->query("MEASURE:VOLTage?", reply, errorText));
    EXPECT_EQ(reply.size(), 2055u);
    EXPECT_EQ(reply, a + b + "1234567");
    // The error check is sent only after the whole reply has been read.
    EXPECT_EQ(visa.log(), (Log{"viWrite(3, \"MEASURE:VOLTage?\n\")", "viRead(3, 1024)", "viRead(3, 1024)",
                               "viRead(3, 1024)", "viWrite(3, \"SYSTEM:ERROR?\n\")", "viRead(3, 1024)"}));
    EXPECT_STREQ(errorText, "untouched");

    // A failure on the second chunk drops the reply; the error queue is not asked.
    visa.clearLog();
    visa.read(VisaDouble::maxCount, a);
    visa.read(timedOut, "");
    OutputCapture err(2);
    reply = "before";
    EXPECT_FALSE(scpi->query("MEASURE:VOLTage?", reply, errorText));
    // On failure nothing is assigned to reply, so the caller's old value survives.
    EXPECT_EQ(reply, "before");
    EXPECT_STREQ(errorText, "getValue failed");
    EXPECT_EQ(err.take(), "Error getValue failed\n");
    // The write and the two reads are all that happen; the time-out ends the query before any
    // error check.
    EXPECT_EQ(visa.log().size(), 3u);

    // A library that reports more than the buffer holds: the buffer is taken.
    visa.script("viRead", VisaDouble::term, 2000, std::string(1500, 'c'));
    visa.read(VisaDouble::term, noError);
    EXPECT_TRUE(scpi->query("X?", reply, errorText));
    // The double claims 2000 bytes for a 1024-byte buffer; the layer keeps only the 1024 the
    // buffer holds, so the reply is 1024 'c's.
    EXPECT_EQ(reply, std::string(1024, 'c'));
}

TEST_F(VisaLayer, EndlessReplyFailsPastOneMebibyte) {
    auto scpi = connected();
    const std::string chunk(1024, 'z');
    // More chunks are queued than the limit allows, so the stop comes from the layer's limit and
    // not from the double running out of reads.
    for (int i = 0; i < 1100; ++i) visa.read(VisaDouble::maxCount, chunk);
    std::string reply;
    OutputCapture err(2);
    EXPECT_FALSE(scpi->query("MEASURE:VOLTage?", reply, errorText));
    EXPECT_STREQ(errorText, "getValue failed");
    // 1 MiB and one chunk were read, no more.
    EXPECT_EQ(visa.log().size(), 1u + 1025u);
}

// The e364xa dialect traces each write to stdout and the multimeter dialect traces nothing; both
// send the same lines and check the error queue after each command.
TEST_F(VisaLayer, CommandsAndTheirTrace) {
    struct Case {
        const ScpiDialect* dialect;
        std::string trace;
    };
    for (const Case& c : {Case{&e364xaDialect,
                               "Write>> OUTPUT:STATE 1\n\nWrite>> OUTPUT:STATE \n\n"
                               "Write>> SOURce:VOLTage 1.23457e+06\n\nWrite>> SOURce:VOLTage 12.5\n\n"},
                          Case{&multimeterDialect, ""}}) {
        visa.reset();
        auto scpi = connected(*c.dialect);
        // A standing reply, so every error check after a command reads noError.
        visa.setReply(noError);
        OutputCapture out(1);
        EXPECT_TRUE(scpi->command("OUTPUT:STATE", "1", errorText));
        // An empty value still gets the separating space, giving "OUTPUT:STATE \n".
        EXPECT_TRUE(scpi->command("OUTPUT:STATE", "", errorText));
        // The number is written with six significant digits: 1234567.0 becomes 1.23457e+06, while
        // 12.5 stays 12.5.
        EXPECT_TRUE(scpi->commandNumber("SOURce:VOLTage", 1234567.0, errorText));
        EXPECT_TRUE(scpi->commandNumber("SOURce:VOLTage", 12.5, errorText));
        EXPECT_EQ(out.take(), c.trace);
        // errorQueryLineEnd decides whether the check query ends in a line end; each command costs
        // one write, the check's write and one read.
        const std::string check = c.dialect->errorQueryLineEnd ? "SYSTEM:ERROR?\n" : "SYSTEM:ERROR?";
        Log expected;
        for (const char* line :
             {"OUTPUT:STATE 1\n", "OUTPUT:STATE \n", "SOURce:VOLTage 1.23457e+06\n", "SOURce:VOLTage 12.5\n"}) {
            expected.push_back("viWrite(3, \"" + std::string(line) + "\")");
            expected.push_back("viWrite(3, \"" + check + "\")");
            expected.push_back("viRead(3, 1024)");
        }
        EXPECT_EQ(visa.log(), expected);
        EXPECT_STREQ(errorText, "untouched");
    }

    visa.reset();
    auto scpi = connected();
    // A failing write makes command return false with "setValue error" in errorText and on stderr;
    // no exception leaves command.
    visa.script("viWrite", -1);
    OutputCapture quiet(1);
    OutputCapture err(2);
    EXPECT_FALSE(scpi->command("OUTPUT:STATE", "1", errorText));
    EXPECT_STREQ(errorText, "setValue error");
    EXPECT_EQ(err.take(), "Error setValue error\n");
}

// The e364xa dialect keeps asking until the instrument says no error, "+0" counting as zero;
// errorText keeps the first error, and stderr shows it twice. The multimeter dialect asks once,
// without a line end, and stops at the first error.
TEST_F(VisaLayer, ErrorQueueCheckPerDialect) {
    const std::string first = "-100,\"Command error\"\n", second = "-222,\"Data out of range\"\n";
    {
        auto scpi = connected(e364xaDialect);
        visa.read(VisaDouble::term, first);
        visa.read(VisaDouble::term, second);
        visa.read(VisaDouble::term, "+0,\"No error\"\n");
        OutputCapture err(2);
        EXPECT_FALSE(scpi->checkError(errorText));
        EXPECT_STREQ(errorText, first.c_str());
        EXPECT_EQ(err.take(), "Error " + first + "\n" + first + "\n");
        EXPECT_EQ(visa.log(),
                  (Log{"viWrite(3, \"SYSTEM:ERROR?\n\")", "viRead(3, 1024)", "viWrite(3, \"SYSTEM:ERROR?\n\")",
                       "viRead(3, 1024)", "viWrite(3, \"SYSTEM:ERROR?\n\")", "viRead(3, 1024)"}));
    }
    visa.reset();
    {
        auto scpi = connected(multimeterDialect);
        visa.read(VisaDouble::term, first);
        visa.read(VisaDouble::term, second);
        OutputCapture err(2);
        EXPECT_FALSE(scpi->checkError(errorText));
        EXPECT_STREQ(errorText, first.c_str());
        EXPECT_EQ(err.take(), "Error " + first + "\n");
        EXPECT_EQ(visa.log(), (Log{"viWrite(3, \"SYSTEM:ERROR?\")", "viRead(3, 1024)"}));
    }
}

TEST_F(VisaLayer, ErrorQueueDrainIsBounded) {
    // An instrument that never says "No error" gets 100 queries in all.
    auto scpi = connected(e364xaDialect);
    // Every query gets the same error, so only the layer's limit stops the drain: 100 queries of
    // one write and one read each make 200 log lines.
    visa.setReply("-350,\"Queue overflow\"\n");
    OutputCapture err(2);
    EXPECT_FALSE(scpi->checkError(errorText));
    EXPECT_STREQ(errorText, "-350,\"Queue overflow\"\n");
    EXPECT_EQ(visa.log().size(), 200u);
    err.take();

    // A transfer that fails in the drain ends it with its own text.
    visa.reset();
    // The first reply is an error, so the drain goes on; the second read times out, and that
    // failure's text replaces the first error in errorText.
    visa.read(VisaDouble::term, "-100,\"Command error\"\n");
    visa.read(timedOut, "");
    OutputCapture err2(2);
    EXPECT_FALSE(scpi->checkError(errorText));
    EXPECT_STREQ(errorText, "Reading SYSTEM:ERROR failed");
}

TEST_F(VisaLayer, LongErrorReplyIsCutAt255Characters) {
    auto scpi = connected(multimeterDialect);
    const std::string reply = "-100," + std::string(295, 'e');
    visa.read(VisaDouble::term, reply);
    OutputCapture err(2);
    EXPECT_FALSE(scpi->checkError(errorText));
    // The reply is 5 + 295 = 300 characters; errorText keeps only the first 255, while stderr gets
    // the whole reply.
    EXPECT_EQ(std::string(errorText), reply.substr(0, 255));
    EXPECT_EQ(err.take(), "Error " + reply + "\n");
    Scpi::reportError(nullptr, "no buffer");  // never written
}

// Only a session this manager opened is closed: null and a session made by hand around handle 77
// are ignored, and a second remove of the same pointer closes nothing.
TEST_F(VisaLayer, RemoveTakesOnlyItsOwnSessions) {
    OutputCapture quiet(1);
    VisaResourceManager manager(library);
    VisaSession* session = manager.open("A");
    VisaSession stranger(library, 77);
    visa.clearLog();
    manager.remove(nullptr);
    manager.remove(&stranger);
    EXPECT_EQ(visa.log(), Log{});
    manager.remove(session);
    EXPECT_EQ(visa.log(), Log{"viClose(2)"});
    manager.remove(session);  // already gone
    EXPECT_EQ(visa.log(), Log{"viClose(2)"});
}

// A file that does not exist and a double lacking viFindNext both bind to a non-builtin library.
// The Scpi constructor then throws the same resource-manager error, and the loader's message on
// stderr names the file or the missing symbol.
TEST(VisaBinding, MissingOrIncompleteLibraryFailsTheResourceManager) {
    struct Case {
        std::string file;
        std::string said;  // part of the loader's text
    };
    for (const Case& c : {Case{"/nonexistent/libvisa-missing.so", "libvisa-missing.so"},
                          Case{OXA_VISA_DOUBLE_INCOMPLETE, "viFindNext"}}) {
        auto library = platform::visa::Library::bind(c.file.c_str());
        EXPECT_FALSE(library->builtin());
        OutputCapture err(2);
        try {
            Scpi scpi(e364xaDialect, library);
            FAIL() << c.file;
        } catch (const VisaException& e) {
            EXPECT_STREQ(e.what(), "VISA error -1073807202: Could not load Default Resource Manager");
        }
        EXPECT_NE(err.take().find(c.said), std::string::npos) << c.file;
    }
    // The name "builtin" selects the substitute library, while a path selects that file even when
    // it is the double.
    EXPECT_TRUE(platform::visa::Library::bind("builtin")->builtin());
    EXPECT_FALSE(platform::visa::Library::bind(OXA_VISA_DOUBLE)->builtin());
    // Unset or empty: libvisa.so where the system has one, else ours.
    platform::DynamicLibrary vendor;
    // The probe uses the same library name as the binding, so the expectation follows whichever
    // the machine has.
    const bool installed = vendor.open("libvisa.so", false);
    for (const char* unset : {static_cast<const char*>(nullptr), ""})
        EXPECT_EQ(platform::visa::Library::bind(unset)->builtin(), !installed);
}

// The status is shown as a signed 32-bit decimal, 0xBFFF0015 as -1073807339; a copy keeps both
// status and message, and a small positive status is printed as it is.
TEST(VisaBinding, VisaExceptionShowsTheStatusInSignedDecimal) {
    VisaException e(static_cast<std::int32_t>(0xBFFF0015), "viRead failed");
    EXPECT_STREQ(e.what(), "VISA error -1073807339: viRead failed");
    VisaException copy = e;
    EXPECT_EQ(copy.status, e.status);
    EXPECT_EQ(copy.message, "viRead failed");
    EXPECT_STREQ(VisaException(5, "x").what(), "VISA error 5: x");
}
