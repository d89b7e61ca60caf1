// The Manson request syntaxes and the acknowledged transactions over a
// pseudo-terminal: exact bytes, "OK\r" replies, three resent attempts, stale
// input, full buffers and the request trace.
#include "drivers/manson/manson_session.h"

#include <gtest/gtest.h>

#include <sstream>

#include "drivers/manson/manson_protocol.h"
#include "framework/serial_link.h"
#include "tests/support/pty_peer.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Per-attempt time limit in milliseconds for these sessions; the timing checks use multiples of
// it. For example, two silent attempts must cost at least 200 ms.
constexpr int shortTimeoutMs = 100;

// Converts a clock duration to fractional milliseconds so elapsed times compare directly with the
// millisecond limits.
double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Before each test, opens the test's side of the pseudo-terminal at 9600 baud, and closes it
// after; the peer end plays the supply.
class MansonSession : public ::testing::Test {
protected:
    void SetUp() override {
        boost::system::error_code error;
        // An ASSERT in SetUp ends the test when the port cannot be opened, so no session runs on
        // an unopened port unless a test closes it on purpose.
        ASSERT_TRUE(openSerialPort(port, peer.path(), error)) << error.message();
        configureSerialPort(port, 9600);
    }
    void TearDown() override { closeSerialPort(port); }

    // Builds a fresh session on the fixture's port with nullptr as its third argument. A trace
    // stream, when given, receives the REQUEST and RESPONSE lines checked below.
    Manson::Session session(int timeoutMs = shortTimeoutMs, std::ostream* trace = nullptr) {
        return Manson::Session(port, timeoutMs, nullptr, trace);
    }

    // port is declared after io because it is constructed from it. Members are destroyed in
    // reverse order, so port goes before io.
    PtyPeer peer;
    boost::asio::io_context io;
    boost::asio::serial_port port{io};
};

}  // namespace

// The expected bytes show two syntaxes. In the SDP syntax, an address of 0 or below becomes "0" in
// a query and is dropped from a command, while a positive address follows the name. A command
// keeps the space before its argument even when the argument is empty, as in "SESS \r". The SSP
// syntax joins name and argument with no space.
TEST(MansonProtocol, Requests) {
    struct Case {
        std::string built;
        std::string bytes;
    };
    using namespace Manson;
    const Case cases[] = {
        {sdpQuery("GETS", -1), "GETS 0\r"},
        {sdpQuery("GETS", 0), "GETS 0\r"},
        {sdpQuery("GETS", 3), "GETS 3\r"},
        {sdpQuery("GETS", 12), "GETS 12\r"},
        {sdpCommand("SOUT", -1, "00"), "SOUT 00\r"},
        {sdpCommand("SOUT", 0, "00"), "SOUT 00\r"},
        {sdpCommand("SOUT", 3, "00"), "SOUT 3 00\r"},
        {sdpCommand("SOUT", 12, "01"), "SOUT 12 01\r"},
        {sdpCommand("SESS", -1, ""), "SESS \r"},
        {sdpCommand("SESS", 0, ""), "SESS \r"},
        {sdpCommand("SESS", 3, ""), "SESS 3 \r"},
        {sdpCommand("ENDS", 12, ""), "ENDS 12 \r"},
        {sspQuery("GETS3"), "GETS3\r"},
        {sspQuery("GOUT"), "GOUT\r"},
        {sspCommand("SOUT", "1"), "SOUT1\r"},
        {sspCommand("VOLT", "01234"), "VOLT01234\r"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.bytes);
}

// firstToken skips leading spaces, tabs, CR and LF, then stops at the next such character. Text
// glued to the token, as in "10OK", stays part of it, and an embedded NUL does not end it. An
// empty or all-whitespace reply yields "".
TEST(MansonProtocol, FirstTokenOfAReply) {
    const std::pair<std::string, std::string> cases[] = {
        {"123456\rOK\r", "123456"},
        {" \t\r\n12345678\r\nOK\r", "12345678"},
        {"OK\r", "OK"},
        {"X00000000000010 OK\r", "X00000000000010"},
        {"1\tOK\r", "1"},
        {"10OK\r", "10OK"},
        {" \r\n", ""},
        {"", ""},
        {std::string("a\0b c", 5), std::string("a\0b", 3)},
    };
    for (const auto& [reply, token] : cases) EXPECT_EQ(Manson::firstToken(reply), token) << printable(reply);
}

// Each case parses `length` characters from `start` and divides by `divisor`; for example,
// "123456" from 3 for 3 over 100 gives 456/100 = 4.56. A field running past the token's end fails.
// A field that parses only in part succeeds with its leading number: "1x3" gives 0.1, "abc" gives
// 0 and "1e2" gives 100/10 = 10.
TEST(MansonProtocol, FixedWidthFields) {
    struct Case {
        std::string token;
        std::size_t start, length;
        double divisor;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"123456", 0, 3, 10, true, 12.3}, {"123456", 3, 3, 100, true, 4.56}, {"12345678", 4, 4, 1000, true, 5.678},
        {"12345", 3, 3, 100, false, 0},   {"OK", 0, 3, 10, false, 0},        {"OK", 0, 1, 1, true, 0},
        {"1x3456", 0, 3, 10, true, 0.1},  {"abc456", 0, 3, 10, true, 0},     {"-12456", 0, 3, 10, true, -1.2},
        {"1e2456", 0, 3, 10, true, 10.0}, {"", 0, 1, 1, false, 0},
    };
    for (const auto& c : cases) {
        // Seeded with 99 so a failing call can be seen to leave value unwritten.
        double value = 99;
        EXPECT_EQ(Manson::fixedField(c.token, c.start, c.length, c.divisor, value), c.ok) << c.token;
        EXPECT_DOUBLE_EQ(value, c.ok ? c.value : 99) << c.token;
    }
}

// The expected digits match value times scale plus one half, truncated toward zero. So -0.14 gives
// -1.4 + 0.5 = -0.9, which becomes 0 and passes as 0000, while -0.15 gives -1.0 and is refused. At
// scale 10, 999.95 reaches 10000, one past 9999. NaN, infinities and values beyond int range are
// refused.
TEST(MansonProtocol, FourDigitFields) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value, scale;
        const char* digits;  // null: refused
    };
    const Case cases[] = {
        {12.34, 10, "0123"},   {5, 10, "0050"},      {0.04, 10, "0000"},         {-0.04, 10, "0000"},
        {-0.14, 10, "0000"},   {-0.15, 10, nullptr}, {-1, 10, nullptr},          {999.94, 10, "9999"},
        {999.95, 10, nullptr}, {1.5, 100, "0150"},   {12.34, 100, "1234"},       {99.994, 100, "9999"},
        {100, 100, nullptr},   {1e300, 10, nullptr}, {-1e300, 10, nullptr},      {std::nan(""), 10, nullptr},
        {inf, 100, nullptr},   {-inf, 100, nullptr}, {2147483648.0, 1, nullptr},
    };
    for (const auto& c : cases) {
        // Seeded so a refusal can be seen to leave the output string as it was.
        std::string digits = "untouched";
        EXPECT_EQ(Manson::fourDigits(c.value, c.scale, digits), c.digits != nullptr) << c.value;
        EXPECT_EQ(digits, c.digits ? c.digits : "untouched") << c.value;
    }
}

TEST_F(MansonSession, AcknowledgedQueriesAndCommands) {
    // The GETD reply (253 + 3 = 256 bytes) and the VOLT reply (252 + 3 = 255 bytes) sit exactly at
    // the sizes each kind of transaction accepts; one byte more is the next test's case.
    peer.play({{"GETS 0\r", answer("123456\rOK\r")},
               {"GPAL 0\r", answer("OK\r")},
               {"SOUT 00\r", answer("whatever came first OK\r")},
               {"GETD 0\r", answer(std::string(253, '7') + "OK\r")},
               {"VOLT 0123\r", answer(std::string(252, ' ') + "OK\r")}});
    auto s = session();
    std::string token;
    ASSERT_TRUE(s.query("GETS 0\r", token));
    EXPECT_EQ(token, "123456");
    ASSERT_TRUE(s.query("GPAL 0\r", token));
    EXPECT_EQ(token, "OK") << "an acknowledgement alone is the token OK";
    EXPECT_TRUE(s.command("SOUT 00\r")) << "a command's reply is not looked at";
    ASSERT_TRUE(s.query("GETD 0\r", token)) << "253 bytes and OK\\r fill the query's 256 bytes exactly";
    EXPECT_EQ(token, std::string(253, '7') + "OK");
    EXPECT_TRUE(s.command("VOLT 0123\r")) << "252 bytes and OK\\r fill the command's 255";
    EXPECT_TRUE(peer.verify());
}

TEST_F(MansonSession, FullBufferWithoutAcknowledgementFailsAtOnce) {
    // A generous time limit: each attempt must end on its full buffer.
    const std::string garbage(300, 'x');
    const std::string commandFill(253, 'y');  // 256 bytes with OK\r: one too many for a command
    // Three identical steps because the same request is resent after each failed attempt. Each
    // 300-byte reply passes the query's 256 bytes before any "OK\r", so each attempt ends without
    // waiting out the 2000 ms limit.
    peer.play({{"GETS 0\r", answer(garbage)}, {"GETS 0\r", answer(garbage)}, {"GETS 0\r", answer(garbage)}});
    auto s = session(2000);
    std::string token = "untouched";
    const auto start = Clock::now();
    EXPECT_FALSE(s.query("GETS 0\r", token));
    EXPECT_LT(ms(Clock::now() - start), 2000);
    // A failed query leaves the caller's token as it was.
    EXPECT_EQ(token, "untouched");
    EXPECT_TRUE(peer.verify());

    peer.clear();
    peer.play({{"SESS \r", answer(commandFill + "OK\r")},
               {"SESS \r", answer(commandFill + "OK\r")},
               {"SESS \r", answer(commandFill + "OK\r")}});
    const auto again = Clock::now();
    // 253 bytes plus "OK\r" make 256, one over the command's 255, so all three attempts fail even
    // though each reply ends in an acknowledgement.
    EXPECT_FALSE(s.command("SESS \r"));
    EXPECT_LT(ms(Clock::now() - again), 2000);
    EXPECT_TRUE(peer.verify());
}

TEST_F(MansonSession, SilenceCostsThreeResentAttempts) {
    // The first two silent attempts each wait the full 100 ms, so success on the third takes at
    // least 200 ms.
    peer.play({{"GOUT\r", silence()}, {"GOUT\r", silence()}, {"GOUT\r", answer("1\rOK\r")}});
    auto s = session();
    std::string token;
    const auto start = Clock::now();
    ASSERT_TRUE(s.query("GOUT\r", token));
    EXPECT_EQ(token, "1");
    EXPECT_GE(ms(Clock::now() - start), 2 * shortTimeoutMs);
    EXPECT_TRUE(peer.verify());

    peer.clear();
    // A lone "O" is never a complete acknowledgement, so the third attempt also runs out its
    // limit, and the command fails after at least 300 ms.
    peer.play({{"SOUT1\r", silence()}, {"SOUT1\r", silence()}, {"SOUT1\r", answer("O")}});
    const auto again = Clock::now();
    EXPECT_FALSE(s.command("SOUT1\r"));
    EXPECT_GE(ms(Clock::now() - again), 3 * shortTimeoutMs);
    EXPECT_TRUE(peer.verify());
}

TEST_F(MansonSession, LateReplyIsNotTheNextAnswer) {
    // The last attempt of the first query is answered after its time limit
    // (once the query has given up); those bytes wait on the line when the
    // next transaction starts.
    peer.play({{"GETS 0\r", silence()},
               {"GETS 0\r", silence()},
               {"GETS 0\r", silence()},
               {"GETD 0\r", answer("12345678\rOK\r")}});
    auto s = session();
    std::string token;
    EXPECT_FALSE(s.query("GETS 0\r", token));
    const std::string lateAnswer = "123456\rOK\r";
    // The late answer is sent and waited for before GETD goes out, so it is already on the line;
    // the expected token "12345678" shows it is not taken as the GETD answer.
    ASSERT_TRUE(peer.send(lateAnswer));
    ASSERT_TRUE(peer.waitArrived(lateAnswer.size()));
    ASSERT_TRUE(s.query("GETD 0\r", token));
    EXPECT_EQ(token, "12345678");
    EXPECT_TRUE(peer.verify());

    // A late bare acknowledgement does not confirm the next command, which
    // the supply never answers.
    peer.clear();
    peer.play({{"SOUT 00\r", silence()},
               {"SOUT 00\r", silence()},
               {"SOUT 00\r", silence()},
               {"SOUT 01\r", silence()},
               {"SOUT 01\r", silence()},
               {"SOUT 01\r", silence()}});
    EXPECT_FALSE(s.command("SOUT 00\r"));
    // The stray "OK\r" arrives before SOUT 01 is sent, yet that command still fails after three
    // silent attempts.
    ASSERT_TRUE(peer.send("OK\r"));
    ASSERT_TRUE(peer.waitArrived(3));
    EXPECT_FALSE(s.command("SOUT 01\r"));
    EXPECT_TRUE(peer.verify());
}

TEST_F(MansonSession, TraceNamesEachRequestOnceAndEachAnsweredQuery) {
    std::ostringstream trace;
    peer.play({{"GETS3\r", silence()},
               {"GETS3\r", silence()},
               {"GETS3\r", answer("12345678\rOK\r")},
               {"SOUT1\r", answer("OK\r")},
               {"GOUT\r", silence()},
               {"GOUT\r", silence()},
               {"GOUT\r", silence()}});
    auto s = session(shortTimeoutMs, &trace);
    std::string token;
    ASSERT_TRUE(s.query("GETS3\r", token));
    ASSERT_TRUE(s.command("SOUT1\r"));
    EXPECT_FALSE(s.query("GOUT\r", token));
    // One REQUEST line per transaction, not per attempt: GETS3 goes out three times but is named
    // once. A RESPONSE line, holding the first token, follows only an answered query, so neither
    // the command nor the unanswered GOUT gets one.
    EXPECT_EQ(trace.str(), "REQUEST GETS3\r\nRESPONSE 12345678\nREQUEST SOUT1\r\nREQUEST GOUT\r\n");
    EXPECT_TRUE(peer.verify());
}

TEST_F(MansonSession, ClosedPortFailsAtOnce) {
    // Closed before the session is built, so no request can be written. Both calls must fail well
    // inside the 2000 ms limit, and each is still traced.
    closeSerialPort(port);
    std::ostringstream trace;
    auto s = session(2000, &trace);
    std::string token;
    const auto start = Clock::now();
    EXPECT_FALSE(s.query("GETS 0\r", token));
    EXPECT_FALSE(s.command("SOUT 00\r"));
    EXPECT_LT(ms(Clock::now() - start), 1000);
    EXPECT_EQ(trace.str(), "REQUEST GETS 0\r\nREQUEST SOUT 00\r\n") << "each transaction is traced, written or not";
}
