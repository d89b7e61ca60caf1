// Timed SCPI transactions over a pseudo-terminal: the exact bytes on the
// wire, the retries, the error queue, and every way a reply can go wrong.
#include "framework/scpi_serial_session.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>

#include "framework/oxautomation_driver.h"
#include "framework/scpi_reply.h"
#include "framework/serial_link.h"
#include "tests/support/plugin.h"
#include "tests/support/process.h"
#include "tests/support/pty_peer.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// A driver only as the receiver of error texts.
class TextSink : public OXAutomationDriver {
public:
    TextSink() : OXAutomationDriver(0, "sink", "0") {}
    int getValue(int, PointValue*, char*) override { return -1; }
    int setValue(int, PointValue*, char*) override { return -1; }
    int setConfig(const char*, char*) override { return -1; }
};

// For what is meant to time out (silence). Exchanges the instrument answers
// get the patient limit: on a busy machine a reply may take longer than the
// short one to come through, and the attempt it would time out is a retry
// the conversation does not hold.
constexpr int shortTimeoutMs = 100;
constexpr int patientTimeoutMs = 5000;
const char untouched[] = "untouched";

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        boost::system::error_code error;
        // A failed open stops the test here with the port's error message; gtest skips the test
        // body after a fatal failure in SetUp, so no test runs on an unopened port.
        ASSERT_TRUE(openSerialPort(port, peer.path(), error)) << error.message();
        configureSerialPort(port, 9600);
        // Each test starts with errorText holding the marker, so a later EXPECT_STREQ against it
        // shows that no call wrote an error text.
        std::strcpy(errorText, untouched);
    }
    void TearDown() override { closeSerialPort(port); }

    // Each call builds a new session over the same port and sink. Bytes one session leaves unread
    // therefore wait in the port for the next session, which LateReplyIsNotTakenForTheNextAnswer
    // relies on.
    ScpiSerialSession session(int timeoutMs = patientTimeoutMs) { return {port, timeoutMs, &sink}; }
    // The short limit where the reply is silence, the patient one otherwise.
    ScpiSerialSession sessionFor(const Reply& reply) {
        return session(reply.empty() ? shortTimeoutMs : patientTimeoutMs);
    }

    PtyPeer peer;
    boost::asio::io_context io;
    boost::asio::serial_port port{io};
    TextSink sink;
    char errorText[OXA_ERROR_TEXT_SIZE];
};

}  // namespace

// The bytes after the second reply's line feed ("rest") must not appear in the third reply, which
// is expected to be exactly the 255 x's.
TEST_F(Session, QueryReadsOneLine) {
    peer.play({{"SOURCE:VOLTAGE?\n", answer("230.500\n")},
               {"MEASURE:SCALAR:VOLTAGE:AC?\n", answer("12.5\r\nrest")},
               {"SOURCE:VOLTAGE?\n", answer(std::string(255, 'x') + "\n")}});
    auto s = session();
    std::string reply;
    ASSERT_TRUE(s.query("SOURCE:VOLTAGE?", reply, errorText));
    EXPECT_EQ(reply, "230.500");
    // The reply "12.5\r" still holds the carriage return; the number is read from its leading
    // digits.
    double value = 0;
    ASSERT_TRUE(s.queryNumber("MEASURE:SCALAR:VOLTAGE:AC?", value, errorText));
    EXPECT_EQ(value, 12.5) << "the carriage return stays in the reply; the number is read before it";
    ASSERT_TRUE(s.query("SOURCE:VOLTAGE?", reply, errorText));
    EXPECT_EQ(reply.size(), 255u) << "255 characters and the line feed fill the 256-byte buffer exactly";
    EXPECT_TRUE(peer.verify());
    EXPECT_STREQ(errorText, untouched);
}

TEST_F(Session, QueryNumberOfAReplyWithoutNumberIsZero) {
    // The three scripted replies are matched by the three loop rounds below, in order.
    peer.play({{"X?\n", answer("abc\n")}, {"X?\n", answer("\n")}, {"X?\n", answer("  -7.25V\n")}});
    auto s = session();
    for (double expected : {0.0, 0.0, -7.25}) {
        // Starting at 99 shows that a reply without a leading number writes zero, rather than
        // leaving the value alone. Leading spaces and a trailing unit do not stop the read: "
        // -7.25V" gives -7.25.
        double value = 99;
        ASSERT_TRUE(s.queryNumber("X?", value, errorText));
        EXPECT_EQ(value, expected);
    }
    EXPECT_TRUE(peer.verify());
}

TEST_F(Session, SilentInstrumentGetsThreeFullAttempts) {
    peer.play({{"OUTPUT:STATE?\n", silence()}, {"OUTPUT:STATE?\n", silence()}, {"OUTPUT:STATE?\n", silence()}});
    // Three silent attempts at 100 ms each take at least 0.3 s. The bound of 1.3 s shows that no
    // attempt waits much beyond its own limit. A failed query leaves both the reply and the error
    // text as they were.
    auto s = session(shortTimeoutMs);
    std::string reply = "before";
    const auto start = Clock::now();
    EXPECT_FALSE(s.query("OUTPUT:STATE?", reply, errorText));
    const double elapsed = seconds(Clock::now() - start);
    EXPECT_GE(elapsed, 3 * shortTimeoutMs / 1000.0);
    EXPECT_LT(elapsed, 3 * shortTimeoutMs / 1000.0 + 1.0);
    EXPECT_EQ(reply, "before");
    EXPECT_STREQ(errorText, untouched);
    EXPECT_TRUE(peer.verify());
}

TEST_F(Session, LongReplyWithoutLineFeedFailsBeforeTheTimeLimit) {
    const std::string flood(300, 'x');
    // Each 300-byte flood without a line feed overfills the 256-byte buffer of the first test. An
    // attempt fails as soon as the buffer is full, so all three attempts end well inside one 5 s
    // limit.
    peer.play({{"Q?\n", answer(flood)}, {"Q?\n", answer(flood)}, {"Q?\n", answer(flood)}});
    auto s = session(5000);
    std::string reply;
    const auto start = Clock::now();
    EXPECT_FALSE(s.query("Q?", reply, errorText));
    EXPECT_LT(seconds(Clock::now() - start), 2.5) << "a full buffer must not wait for the time limit";
    EXPECT_TRUE(peer.verify());
}

TEST_F(Session, QueryReplyKeepsTheWholeReadWithinItsLimit) {
    // The limit bounds the whole read: 2047 characters and the line feed fit
    // 2048 bytes; 2100 without one fail the attempt at once, and the next
    // attempt starts on a line emptied of what was left of them.
    const std::string longLine = std::string(2047, '1') + "\n";
    peer.play({{"A?\n", answer("1,2\n")},
               {"A?\n", answer(longLine)},
               {"A?\n", overfilling(std::string(2100, 'x'), 2048)},
               {"A?\n", answer("3\n")}});
    auto s = session(5000);
    std::string reply;
    ASSERT_TRUE(s.queryReply("A?", 2048, reply));
    EXPECT_EQ(reply, "1,2\n") << "the line feed stays";
    ASSERT_TRUE(s.queryReply("A?", 2048, reply));
    EXPECT_EQ(reply, longLine);
    const auto start = Clock::now();
    // This one call uses two script entries: the overfilled attempt fails at once, and the retry
    // sends "A?" again and receives "3\n".
    ASSERT_TRUE(s.queryReply("A?", 2048, reply));
    EXPECT_LT(seconds(Clock::now() - start), 2.5) << "a full buffer must not wait for the time limit";
    EXPECT_EQ(reply, "3\n");
    EXPECT_TRUE(peer.verify());
    EXPECT_STREQ(errorText, untouched);
}

TEST_F(Session, LateReplyIsNotTakenForTheNextAnswer) {
    peer.play({{"X?\n", silence()}, {"X?\n", silence()}, {"X?\n", silence()}, {"Y?\n", answer("y\n")}});
    std::string reply;
    // All three attempts meet silence, so the query fails; this temporary session is gone before
    // the late answer arrives.
    EXPECT_FALSE(session(shortTimeoutMs).query("X?", reply, errorText));
    // The answer comes once the driver has given up on it, and waits in the
    // port when the next query begins.
    const std::string late = "late\n";
    ASSERT_TRUE(peer.send(late));
    ASSERT_TRUE(peer.waitArrived(late.size()));
    auto s = session();
    // The port already holds "late\n" when this query starts, yet the reply must be "y". The stale
    // line is not taken as the answer.
    ASSERT_TRUE(s.query("Y?", reply, errorText));
    EXPECT_EQ(reply, "y");
    EXPECT_TRUE(peer.verify());
}

TEST_F(Session, HungUpLineFailsAtOnce) {
    auto s = session(5000);
    // Once the peer has hung up, the query fails in under 2.5 s with a 5 s limit. A dead line
    // waits out neither one limit nor all three attempts.
    peer.hangUp();
    std::string reply;
    const auto start = Clock::now();
    EXPECT_FALSE(s.query("Q?", reply, errorText));
    EXPECT_LT(seconds(Clock::now() - start), 2.5);
}

// checkError returns the code from the SYSTEM:ERROR? reply and puts the reply line, or a
// communication-error text, in reply. Only the communication errors are printed to standard error.
// Their codes are -1000 (send), -1001 (receive) and -1002 (format). Out-of-range codes clamp:
// "99999999999" gives INT_MAX. A leading space, as in " 0,x", is a format error.
TEST_F(Session, CheckErrorCodesAndTexts) {
    struct Case {
        Reply reply;
        int code;
        std::string text;
        bool printed;
    };
    const Case cases[] = {
        {answer("0,\"No error\"\n"), 0, "0,\"No error\"", false},
        {answer("-222,\"Data out of range\"\n"), -222, "-222,\"Data out of range\"", false},
        {answer("0,\n"), 0, "0,", false},
        {answer("00,x\n"), 0, "00,x", false},
        {answer("99999999999,x\n"), INT_MAX, "99999999999,x", false},
        {answer("-99999999999,x\n"), INT_MIN, "-99999999999,x", false},
        {answer("No error\n"), -1002, "ITechAC communication error (response format)", true},
        {answer(" 0,x\n"), -1002, "ITechAC communication error (response format)", true},
        {silence(), -1001, "ITechAC communication error (receive response)", true},
        {answer(std::string(300, '0')), -1001, "ITechAC communication error (receive response)", true},
    };
    for (const auto& c : cases) {
        // Each case starts on a fresh script, so a reply left over from one case cannot answer the
        // next.
        peer.clear();
        peer.play({{"SYSTEM:ERROR?\n", c.reply}});
        std::string reply;
        // err collects what is written to descriptor 2 while it lives; take() returns it for the
        // comparison below.
        oxtest::OutputCapture err(2);
        EXPECT_EQ(sessionFor(c.reply).checkError(reply), c.code) << c.text;
        EXPECT_EQ(reply, c.text);
        EXPECT_EQ(err.take(), c.printed ? c.text + "\n" : "");
        EXPECT_TRUE(peer.verify());
    }
    auto s = session();
    // With the port closed, the request itself cannot be sent. This gives -1000, and the text
    // carries the default family name, ITechAC.
    closeSerialPort(port);
    std::string reply;
    oxtest::OutputCapture err(2);
    EXPECT_EQ(s.checkError(reply), -1000);
    EXPECT_EQ(reply, "ITechAC communication error (send request)");
    EXPECT_EQ(err.take(), reply + "\n");
}

// The second argument names the family in the communication-error texts. With an empty name
// nothing is printed: a malformed reply is kept as read, and silence leaves the reply empty.
TEST_F(Session, CheckErrorTextsOfAnotherFamilyOrNone) {
    // reporter, reply, code, text in reply, printed
    struct Case {
        std::string reporter;
        Reply reply;
        int code;
        std::string text;
        bool printed;
    };
    const Case cases[] = {
        {"ITechDC", answer("-222,\"Data out of range\"\n"), -222, "-222,\"Data out of range\"", false},
        {"ITechDC", answer("garbage\n"), -1002, "ITechDC communication error (response format)", true},
        {"ITechDC", silence(), -1001, "ITechDC communication error (receive response)", true},
        {"", answer("-222,x\n"), -222, "-222,x", false},
        {"", answer("garbage\n"), -1002, "garbage", false},
        {"", silence(), -1001, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reporter + " " + c.text);
        peer.clear();
        peer.play({{"SYSTEM:ERROR?\n", c.reply}});
        std::string reply;
        oxtest::OutputCapture err(2);
        EXPECT_EQ(sessionFor(c.reply).checkError(reply, c.reporter), c.code);
        EXPECT_EQ(reply, c.text);
        EXPECT_EQ(err.take(), c.printed ? c.text + "\n" : "");
        EXPECT_TRUE(peer.verify());
    }
    auto s = session();
    closeSerialPort(port);
    std::string reply;
    oxtest::OutputCapture err(2);
    EXPECT_EQ(s.checkError(reply, ""), -1000);
    // The empty family name leaves reply empty even on a send failure. The ITechDC call that
    // follows fills it, and only that text reaches standard error.
    EXPECT_EQ(reply, "");
    EXPECT_EQ(s.checkError(reply, "ITechDC"), -1000);
    EXPECT_EQ(reply, "ITechDC communication error (send request)");
    EXPECT_EQ(err.take(), reply + "\n");
}

TEST_F(Session, DrainEndsOnCodeZeroOrAfterItsQueries) {
    auto s = session();
    std::string last = "unchanged";
    peer.play({{"SYSTEM:ERROR?\n", answer("-100,a\n")}, {"SYSTEM:ERROR?\n", answer("0,\"No error\"\n")}});
    oxtest::OutputCapture err(2);
    // The answer -100 comes first, then code zero. The drain prints each non-zero line with its
    // index ("0 -100,a"), stops at code zero without printing it, and succeeds.
    EXPECT_TRUE(s.drainErrorQueue(30, std::nullopt, "", last));
    EXPECT_EQ(err.take(), "0 -100,a\n");
    EXPECT_TRUE(peer.verify());

    // Without a time limit it never fails, however many errors it reads.
    peer.clear();
    // Thirty error answers, one for each query the drain may send; the first argument caps the
    // count, so the queue is never seen empty.
    for (int i = 0; i < 30; ++i) peer.play({{"SYSTEM:ERROR?\n", answer("-350,x\n")}});
    // quiet keeps the thirty printed error lines out of the test output.
    oxtest::OutputCapture quiet(2);
    EXPECT_TRUE(s.drainErrorQueue(30, std::nullopt, "", last));
    // last is written only when the drain fails; a drain without a time limit succeeds here, so
    // last keeps its value.
    EXPECT_EQ(last, "unchanged");
    EXPECT_TRUE(peer.verify()) << "the 31st query is never sent";
}

TEST_F(Session, DrainPastItsTimeLimitFailsWithTheLastAnswer) {
    // Answers that take 30 ms each against a 100 ms limit: the fourth or
    // fifth answer lies past it.
    peer.serve([](const std::string&) { return after(30ms, "-100,\"Command error\"\n"); });
    auto s = session(1000);
    std::string last;
    oxtest::OutputCapture err(2);
    const auto start = Clock::now();
    // The 100 ms limit ends the drain long before its 100 queries. It fails, and last holds the
    // final answer with the line feed removed.
    EXPECT_FALSE(s.drainErrorQueue(100, 100ms, "ITechDC", last));
    EXPECT_GE(Clock::now() - start, 100ms);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(last, "-100,\"Command error\"");
    // Clearing the handler keeps it from answering the requests of later tests.
    peer.serve(nullptr);
}

TEST_F(Session, LineExchangeWithOwnDelimiterAndLimit) {
    // Requests in this test end in '\r' rather than a line feed. The handler chooses the reply by
    // request text, and any other request gets 254 y's and the delimiter.
    peer.serve(
        [](const std::string& request) {
            if (request == "MV?") return answer("5.000\r\n");
            if (request == "LONG?") return answer(std::string(300, 'x'));
            return answer(std::string(254, 'y') + "\r");
        },
        '\r');
    auto s = session(5000);
    std::string received;
    ASSERT_TRUE(s.exchange("MV?\r", "\r", 255, received));
    // Only the first six bytes are checked, so whether the '\n' after the delimiter is part of
    // received is left open.
    EXPECT_EQ(received.substr(0, 6), "5.000\r") << "the delimiter is kept";
    ASSERT_TRUE(s.exchange("FULL?\r", "\r", 255, received));
    EXPECT_EQ(received.size(), 255u) << "254 characters and the delimiter fill 255 bytes";
    const auto start = Clock::now();
    // 300 bytes with no '\r' overfill the 255-byte limit. The exchange fails when the buffer is
    // full, not after 5 s.
    EXPECT_FALSE(s.exchange("LONG?\r", "\r", 255, received));
    EXPECT_LT(seconds(Clock::now() - start), 2.5) << "a full buffer fails before the time limit";
    peer.serve(nullptr);
}

TEST_F(Session, QueryLineTakesItsReplyLimit) {
    // One 254-character reply, then three 255-character replies, one for each attempt of the call
    // that fails.
    peer.play({{"Q?\n", answer(std::string(254, 'x') + "\n")},
               {"Q?\n", answer(std::string(255, 'x') + "\n")},
               {"Q?\n", answer(std::string(255, 'x') + "\n")},
               {"Q?\n", answer(std::string(255, 'x') + "\n")}});
    auto s = session();
    std::string reply;
    ASSERT_TRUE(s.queryLine("Q?", 255, reply));
    EXPECT_EQ(reply.size(), 254u);
    // 255 characters and the line feed need 256 bytes, one more than the limit, so every attempt
    // fails.
    EXPECT_FALSE(s.queryLine("Q?", 255, reply)) << "255 characters do not fit";
    EXPECT_TRUE(peer.verify());
}

TEST_F(Session, CommandSucceedsOnCodeZero) {
    // A command is sent as name, space and value, then checked with SYSTEM:ERROR?. An empty value
    // still leaves the space, as in "SYSTEM:REMOTE \n", and any text after "0," counts as success.
    peer.play({{"SOURCE:VOLTAGE 230.5\n", silence()},
               {"SYSTEM:ERROR?\n", answer("0,\"No error\"\n")},
               {"SYSTEM:REMOTE \n", silence()},
               {"SYSTEM:ERROR?\n", answer("0,anything\n")}});
    auto s = session();
    EXPECT_TRUE(s.commandNumber("SOURCE:VOLTAGE", 230.5, errorText));
    EXPECT_TRUE(s.command("SYSTEM:REMOTE", "", errorText));
    EXPECT_TRUE(peer.verify());
    EXPECT_STREQ(errorText, untouched);
}

TEST_F(Session, CommandRetriesAfterAnInstrumentErrorAndKeepsItsText) {
    // The first check reports -222. The session sends SYSTEM:CLEAR, repeats the command, and the
    // second check reports code zero.
    peer.play({{"SOURCE:VOLTAGE 500\n", silence()},
               {"SYSTEM:ERROR?\n", answer("-222,\"Data out of range\"\n")},
               {"SYSTEM:CLEAR\n", silence()},
               {"SOURCE:VOLTAGE 500\n", silence()},
               {"SYSTEM:ERROR?\n", answer("0,\"No error\"\n")}});
    auto s = session();
    EXPECT_TRUE(s.commandNumber("SOURCE:VOLTAGE", 500, errorText));
    // Success does not restore errorText: it keeps the message part of the earlier error, quotes
    // included.
    EXPECT_STREQ(errorText, "\"Data out of range\"");
    EXPECT_TRUE(peer.verify());
}

TEST_F(Session, CommandFailuresAfterThreeAttempts) {
    struct Case {
        std::string name;
        Reply errorReply;
        bool clears;  // an instrument error is followed by SYSTEM:CLEAR
        std::string text;
    };
    // Case by case: a non-zero code is cleared and its message kept. "+0,x" does not parse and
    // "0," has no text; both give the fixed text without a clear. "00,x" is handled here as an
    // instrument error with text x, though checkError reads its code as 0. Silence writes nothing.
    const Case cases[] = {
        {"instrument error", answer("-221,\"Settings conflict\"\n"), true, "\"Settings conflict\""},
        {"plus zero", answer("+0,x\n"), false, "Wrong reponse"},
        {"double zero", answer("00,x\n"), true, "x"},
        {"zero without text", answer("0,\n"), false, "Wrong reponse"},
        {"no comma", answer("OK\n"), false, "Wrong reponse"},
        {"silence", silence(), false, untouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::strcpy(errorText, untouched);
        peer.clear();
        // One script round per attempt: the command, its error query, and the clear where the case
        // expects one.
        for (int i = 0; i < 3; ++i) {
            peer.play({{"CONFIG:DIMMER:MODE LEAD\n", silence()}, {"SYSTEM:ERROR?\n", c.errorReply}});
            if (c.clears) peer.play({{"SYSTEM:CLEAR\n", silence()}});
        }
        EXPECT_FALSE(sessionFor(c.errorReply).command("CONFIG:DIMMER:MODE", "LEAD", errorText));
        EXPECT_STREQ(errorText, c.text.c_str());
        EXPECT_TRUE(peer.verify());
    }
}

TEST_F(Session, CommandNumberFormatsSixSignificantDigits) {
    // The value is written with six significant digits and no trailing zeros; 1234567 has seven,
    // so it becomes 1.23457e+06.
    const std::pair<double, std::string> cases[] = {
        {12.0, "12"}, {230.5, "230.5"}, {1234567.0, "1.23457e+06"}, {-0.001, "-0.001"}, {0.1, "0.1"}};
    auto s = session();
    for (const auto& [value, text] : cases) {
        peer.clear();
        peer.play({{"SOURCE:VOLTAGE " + text + "\n", silence()}, {"SYSTEM:ERROR?\n", answer("0,\"No error\"\n")}});
        EXPECT_TRUE(s.commandNumber("SOURCE:VOLTAGE", value, errorText)) << text;
        EXPECT_TRUE(peer.verify());
    }
}

TEST_F(Session, TimedWriteAndByteRead) {
    // The length argument keeps the zero byte, which a plain C string would end at.
    const std::string request2(std::string("\x84\x00", 2));
    peer.play({{request2, answer("\x7f")}});
    auto s = session();
    boost::asio::streambuf empty;
    // Writing an empty request is a failure, not a no-op success.
    EXPECT_FALSE(s.write(empty)) << "an empty request counts as a failure";
    boost::asio::streambuf request;
    std::ostream(&request) << request2;
    ASSERT_TRUE(s.write(request));
    // A successful write drains the streambuf.
    EXPECT_EQ(request.size(), 0u) << "the request is consumed";
    unsigned char byte = 0;
    ASSERT_TRUE(s.readByte(byte));
    EXPECT_EQ(byte, 0x7f);
    const auto start = Clock::now();
    // A new session with the short limit finds no byte in the port and fails after at least 100
    // ms.
    EXPECT_FALSE(session(shortTimeoutMs).readByte(byte));
    EXPECT_GE(seconds(Clock::now() - start), shortTimeoutMs / 1000.0);
    EXPECT_TRUE(peer.verify());
}

TEST(ScpiReply, ErrorLines) {
    struct Case {
        const char* line;
        bool any;       // "(-?\d+),(.*)"
        bool withText;  // "(-?\d+),(.+)"
        const char* code;
        const char* message;
    };
    // The rows show the rules: an optional minus and digits, then a comma, with anything after it.
    // A plus sign or a space before the comma fails to parse. Later commas and a trailing '\r'
    // stay in the message, and "0," parses only when no text is required.
    const Case cases[] = {
        {"0,\"No error\"", true, true, "0", "\"No error\""},
        {"-222,\"Data, out of range\"", true, true, "-222", "\"Data, out of range\""},
        {"0,", true, false, "0", ""},
        {"00,x", true, true, "00", "x"},
        {"+0,x", false, false, "", ""},
        {"-,x", false, false, "", ""},
        {",x", false, false, "", ""},
        {"0", false, false, "", ""},
        {"", false, false, "", ""},
        {" 0,x", false, false, "", ""},
        {"0 ,x", false, false, "", ""},
        {"0,x\r", true, true, "0", "x\r"},
    };
    for (const auto& c : cases) {
        oxa::scpi::ErrorLine line;
        // A line is parsed twice, first without requiring text after the comma and then requiring
        // it. Code and message are checked only for the first parse.
        EXPECT_EQ(oxa::scpi::parseErrorLine(c.line, false, line), c.any) << c.line;
        if (c.any) {
            EXPECT_EQ(line.code, c.code);
            EXPECT_EQ(line.message, c.message);
        }
        EXPECT_EQ(oxa::scpi::parseErrorLine(c.line, true, line), c.withText) << c.line;
    }
    // errorCode clamps to the int range, so "2147483648" gives INT_MAX. "-0" is zero, and any
    // number of leading zeros still gives 0 without overflowing.
    EXPECT_EQ(oxa::scpi::errorCode("-0"), 0);
    EXPECT_EQ(oxa::scpi::errorCode("2147483647"), INT_MAX);
    EXPECT_EQ(oxa::scpi::errorCode("2147483648"), INT_MAX);
    EXPECT_EQ(oxa::scpi::errorCode("-2147483649"), INT_MIN);
    EXPECT_EQ(oxa::scpi::errorCode("000000000000000000000000000"), 0);
}

// A reply that keeps streaming in, never finishing its line, past the time
// limit and then stops: the read ends at its time limit even where the limit
// falls between two steps of the read (one step done, the next not yet
// started: nothing to cancel), as it does when the bytes are there at once.
// Each read runs in a child, whose watchdog shows a read that never ends.
TEST_F(Session, StreamingReplyEndsAtTheTimeLimit) {
    Reply dribble;
    // 1000 chunks of 512 bytes with no delay and no '\r'. The total of 512000 bytes stays under
    // the 1 MiB limit, so only the 10 ms time limit can end the read.
    for (int i = 0; i < 1000; ++i) dribble.push_back({0ms, std::string(512, 'x')});
    for (int round = 0; round < 3; ++round) {
        peer.clear();
        peer.play({{"Q\r", dribble}});
        // runInChild runs the read in a child with a 10000 ms watchdog. The child returns 0 when
        // the exchange fails. Three rounds repeat the case, since where the limit falls within the
        // read varies from round to round.
        const int code = oxtest::runInChild(
            [this] {
                auto s = session(10);
                std::string received;
                return s.exchange("Q\r", "\r", 1 << 20, received) ? 1 : 0;
            },
            false, 10000);
        // A negative code means the watchdog fired because the read never ended; 1 means the
        // exchange succeeded.
        ASSERT_EQ(code, 0) << "round " << round << (code < 0 ? ": the read never ended" : ": the read succeeded");
        peer.settle();
    }
}
