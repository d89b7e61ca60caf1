// The test bench itself: a peer that plays a conversation must notice every
// departure from it and say where, or driver tests prove nothing.
#include "tests/support/pty_peer.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/serial_port.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// The driver's side of the line, driven by hand.
class Line {
public:
    explicit Line(const PtyPeer& peer) {
        std::error_code error;
        fd_ = platform::openSerialPort(peer.path(), error);
        if (fd_ < 0) throw std::system_error(error);
    }
    ~Line() { platform::closeSerialPort(fd_); }
    void send(const std::string& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What arrives: waits until at least `count` bytes are in (they are meant
    // to come, so a busy machine gets up to `limit` to deliver them), then
    // takes whatever follows within `quiet`, so that bytes beyond them show.
    // Ends early when the line does (lastReadErrno).
    std::string receive(size_t count, std::chrono::milliseconds quiet = 50ms,
                        std::chrono::milliseconds limit = 5000ms) {
        std::string out;
        char buffer[4096];
        const auto deadline = Clock::now() + limit;
        for (;;) {
            auto wait = quiet;
            if (out.size() < count)
                wait = std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                lastReadErrno = n < 0 ? errno : 0;
                break;
            }
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }
    // The reply `expected` is meant to be: what arrives, waiting for as many
    // bytes as it holds.
    std::string receiveFor(const std::string& expected) { return receive(expected.size()); }
    // Where nothing is meant to arrive: what comes within `quiet`.
    std::string stray(std::chrono::milliseconds quiet = 100ms) { return receive(0, quiet); }
    int lastReadErrno = -1;

private:
    int fd_ = -1;
};

}  // namespace

TEST(PtyPeer, PlaysTheTableAndRecordsEverything) {
    PtyPeer peer;
    peer.play({{"OUTPUT:STATE?\n", answer("1\n")},
               {"SOURCE:VOLTAGE 12\n", silence()},
               {"SYSTEM:ERROR?\n", answer("0,\"No error\"\n")}});
    Line line(peer);
    line.send("OUTPUT:STATE?\n");
    EXPECT_EQ(line.receiveFor("1\n"), "1\n");
    // Two requests in one write, and one split byte by byte, are both seen
    // as the table's requests.
    line.send("SOURCE:VOLTAGE 12\nSYST");
    line.send("EM:ERROR?");
    line.send("\n");
    const std::string noError = "0,\"No error\"\n";
    EXPECT_EQ(line.receiveFor(noError), noError);
    EXPECT_TRUE(peer.verify());
    EXPECT_EQ(peer.received(), "OUTPUT:STATE?\nSOURCE:VOLTAGE 12\nSYSTEM:ERROR?\n");
    EXPECT_EQ(peer.arrivals().size(), 3u);
    EXPECT_EQ(peer.matched(), 3u);
}

TEST(PtyPeer, DepartureIsShownWhereItHappened) {
    PtyPeer peer;
    peer.play({{"OUTPUT:STATE?\n", answer("1\n")},
               {"SOURCE:VOLTAGE 12\n", answer("never sent\n")},
               {"SYSTEM:ERROR?\n", answer("0,\"No error\"\n")}});
    Line line(peer);
    line.send("OUTPUT:STATE?\n");
    EXPECT_EQ(line.receiveFor("1\n"), "1\n");
    line.send("SOURCE:VOLTAGE 12.5\n");
    EXPECT_EQ(line.stray(), "") << "a departed conversation answers nothing";
    auto result = peer.verify();
    ASSERT_FALSE(result);
    std::string text = result.message();
    EXPECT_NE(text.find("departed from the conversation at exchange 2 of 3"), std::string::npos) << text;
    EXPECT_NE(text.find("expected  \"SOURCE:VOLTAGE 12\\n\""), std::string::npos) << text;
    EXPECT_NE(text.find("received  \"SOURCE:VOLTAGE 12.5\\n\""), std::string::npos) << text;
    EXPECT_NE(text.find("first difference at byte 17"), std::string::npos) << text;
    EXPECT_NE(text.find("missing   \"SYSTEM:ERROR?\\n\""), std::string::npos) << text;
}

TEST(PtyPeer, MissingAndExtraRequestsFail) {
    {
        PtyPeer peer;
        peer.play({{"A\n", answer("a\n")}, {"B\n", answer("b\n")}});
        Line line(peer);
        line.send("A\n");
        EXPECT_EQ(line.receiveFor("a\n"), "a\n");
        auto result = peer.verify(200ms);  // B is never sent
        ASSERT_FALSE(result);
        EXPECT_NE(std::string(result.message()).find("stopped after exchange 1 of 2"), std::string::npos)
            << result.message();
    }
    {
        PtyPeer peer;
        peer.play({{"A\n", answer("a\n")}});
        Line line(peer);
        line.send("A\n\x01\x02");
        EXPECT_EQ(line.receiveFor("a\n"), "a\n");
        auto result = peer.verify();
        ASSERT_FALSE(result);
        std::string text = result.message();
        EXPECT_NE(text.find("more than the conversation holds"), std::string::npos) << text;
        EXPECT_NE(text.find("extra     \"\\x01\\x02\""), std::string::npos) << text;
    }
}

TEST(PtyPeer, VerifyWaitsForALastRequestStillOnItsWay) {
    // The last request gets no reply and is checked as soon as it is
    // written, long after the one before it arrived: the peer may not have
    // taken it in yet, and must not report it missing.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        PtyPeer peer;
        peer.play({{"A\n", answer("a\n")}, {"SYSTEM:CLEAR\n", silence()}});
        Line line(peer);
        line.send("A\n");
        EXPECT_EQ(line.receiveFor("a\n"), "a\n");
        std::this_thread::sleep_for(2 * PtyPeer::settleQuiet);  // longer than the peer's quiet period
        line.send("SYSTEM:CLEAR\n");
        EXPECT_TRUE(peer.verify());
    }
}

TEST(PtyPeer, DelayedPartialAndGarbageReplies) {
    PtyPeer peer;
    peer.play({{"Q1\n", after(150ms, "12.5\n")},
               {"Q2\n", answer("12")},  // a line that never ends
               {"Q3\n", answer(std::string("\xff\x00#", 3))}});
    Line line(peer);
    auto start = Clock::now();
    line.send("Q1\n");
    EXPECT_EQ(line.receiveFor("12.5\n"), "12.5\n");
    EXPECT_GE(Clock::now() - start, 150ms);
    line.send("Q2\n");
    EXPECT_EQ(line.receiveFor("12"), "12");
    line.send("Q3\n");
    const std::string garbage("\xff\x00#", 3);
    EXPECT_EQ(line.receiveFor(garbage), garbage);
    EXPECT_TRUE(peer.verify());
}

TEST(PtyPeer, ServesLinesThroughAResponder) {
    PtyPeer peer;
    peer.serve([](const std::string& request) { return answer("<" + request + ">\r"); }, '\r');
    Line line(peer);
    line.send("PV 5\rMV?\r");
    EXPECT_EQ(line.receiveFor("<PV 5>\r<MV?>\r"), "<PV 5>\r<MV?>\r");
    auto arrivals = peer.arrivals();
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[1].bytes, "MV?\r");
}

TEST(PtyPeer, ServesFramesCutByAFramingFunction) {
    // A binary protocol: the command byte says how long the frame is.
    PtyPeer peer;
    peer.serve([](const std::string& request) { return answer(std::string(1, char(request.size()))); },
               [](const std::string& pending) -> size_t { return (unsigned char)pending[0] == 0x84 ? 4 : 1; });
    Line line(peer);
    line.send(std::string("\x84\x03\x70", 3));
    EXPECT_EQ(line.stray(), "") << "an incomplete frame waits";
    line.send(std::string("\x2e\x0a\x84", 3));
    const std::string lengths("\x04\x01", 2);
    EXPECT_EQ(line.receiveFor(lengths), lengths);
    auto arrivals = peer.arrivals();
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[0].bytes, std::string("\x84\x03\x70\x2e", 4)) << "whole, nothing stripped";
    EXPECT_EQ(arrivals[1].bytes, "\n");
}

TEST(PtyPeer, BinaryConversationsAreShownInHex) {
    PtyPeer peer;
    peer.play({{std::string("\x90\x00", 2), answer("\x70\x17")}, {"\x93", answer("\x01")}});
    Line line(peer);
    line.send(std::string("\x90\x00", 2));
    EXPECT_EQ(line.receiveFor("\x70\x17"), "\x70\x17");
    line.send("\xa1");
    auto result = peer.verify();
    ASSERT_FALSE(result);
    const std::string text = result.message();
    EXPECT_NE(text.find("ok        90 00 -> 70 17\n"), std::string::npos) << text;
    EXPECT_NE(text.find("expected  93\n      received  A1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("all bytes received: 90 00 A1"), std::string::npos) << text;
    EXPECT_EQ(hexBytes(std::string("\x84\x03\x70\x2e", 4)), "84 03 70 2E");
    EXPECT_TRUE(isText("OUTPUT:STATE?\r\n\t"));
    EXPECT_FALSE(isText(std::string("1\0", 2)));
}

TEST(PtyPeer, ServesFixedLengthBinaryRequests) {
    PtyPeer peer;
    peer.serveFixed([](const std::string& request) { return answer("[" + request + "]"); }, 3);
    Line line(peer);
    // Split and joined on the way: one request per 3 bytes, whatever the bytes.
    line.send(std::string("\n\0", 2));
    line.send(std::string("\xa5" "ab" "cd", 5));
    const std::string replies("[\n\0\xa5][abc]", 10);
    EXPECT_EQ(line.receiveFor(replies), replies);
    ASSERT_EQ(peer.arrivals().size(), 2u);
    EXPECT_EQ(peer.arrivals()[1].bytes, "abc");
    line.send("ef");
    EXPECT_EQ(line.receiveFor("[def]"), "[def]");
}

TEST(PtyPeer, DetachedResponderIsNeverCalledAgain) {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, release = false;
    std::atomic<int> calls{0};
    PtyPeer peer;
    peer.serve([&](const std::string&) {
        ++calls;
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        return answer("x\n");
    });
    Line line(peer);
    line.send("A\n");
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return inside; }));
    }
    // Detaching waits for the call in progress: what the responder refers
    // to is still in use until then.
    std::atomic<bool> detached{false};
    std::thread detach([&] {
        peer.serve(nullptr);
        detached = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(detached) << "serve(nullptr) returned while the responder was still running";
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    detach.join();
    EXPECT_EQ(line.receiveFor("x\n"), "x\n") << "the reply of the finished call still goes out";
    line.send("B\n");
    // Judged once the peer has taken B in and dealt with it.
    EXPECT_TRUE(peer.waitReceived(4));
    peer.settle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(line.stray(), "");
    EXPECT_EQ(peer.received(), "A\nB\n");
}

TEST(PtyPeer, HangUpFailsTheDriversReads) {
    PtyPeer peer;
    Line line(peer);
    peer.hangUp();
    EXPECT_EQ(line.receive(1), "");
    EXPECT_NE(line.lastReadErrno, -1) << "the read must end, not wait";
}

TEST(PtyPeer, QuotesBytesReadably) {
    EXPECT_EQ(printable(std::string("a\"b\\\r\n\t\x01\xff", 9)), "\"a\\\"b\\\\\\r\\n\\t\\x01\\xff\"");
}

TEST(PtyPeer, SendsBytesNobodyAskedFor) {
    PtyPeer peer;
    Line line(peer);
    const std::string frame("\x55\xAA\x00\x01\xff", 5);
    EXPECT_TRUE(peer.send(frame));
    EXPECT_EQ(line.receiveFor(frame), frame);
    EXPECT_EQ(peer.received(), "") << "what the peer sends is not what it received";
}

TEST(PtyPeer, TellsWhenWhatItSentWaitsAtTheDriversEnd) {
    PtyPeer peer;
    Line line(peer);
    EXPECT_FALSE(peer.waitArrived(1, 50ms)) << "nothing sent yet";
    EXPECT_TRUE(peer.send("abc"));
    EXPECT_TRUE(peer.waitArrived(3));
    EXPECT_FALSE(peer.waitArrived(4, 50ms)) << "more than was sent";
    EXPECT_EQ(line.receiveFor("abc"), "abc");
    EXPECT_FALSE(peer.waitArrived(1, 50ms)) << "what the driver has read waits no more";
}

TEST(PtyPeer, StreamsTheCountingPatternCompleteAndInOrder) {
    EXPECT_EQ(countingBytes(0, 9), std::string("\x00\x00\x00\x00\x01\x00\x00\x00\x02", 9));
    EXPECT_EQ(countingMismatch(countingBytes(1000, 64), 1000), std::string::npos);
    std::string cut = countingBytes(0, 64);
    cut.erase(28, 1);
    EXPECT_EQ(countingMismatch(cut), 28u);

    PtyPeer peer;
    Line line(peer);
    peer.stream(Stream::flatOut(300000));  // flat out, far more than the pty holds
    const std::string got = line.receive(300000, 50ms, 20000ms);
    EXPECT_TRUE(peer.waitStreamed());
    EXPECT_EQ(peer.streamed(), 300000u);
    ASSERT_EQ(got.size(), 300000u);
    EXPECT_EQ(countingMismatch(got), std::string::npos);
}

TEST(PtyPeer, StreamsAtASetRate) {
    PtyPeer peer;
    Line line(peer);
    const auto start = Clock::now();
    peer.stream(Stream::atRate(20000.0, 4000));  // 4000 bytes at 20 kB/s: about 200 ms
    EXPECT_TRUE(peer.waitStreamed());
    EXPECT_GE(Clock::now() - start, 180ms);
    const std::string got = line.receive(4000);
    EXPECT_EQ(got.size(), 4000u);
    EXPECT_EQ(countingMismatch(got), std::string::npos);
}

TEST(PtyPeer, StreamStopsOnRequestAndWithTheLine) {
    PtyPeer peer;
    Line line(peer);
    peer.stream();  // nobody reads: the stream waits for room
    const auto limit = Clock::now() + 5s;
    while (peer.streamed() == 0 && Clock::now() < limit) std::this_thread::sleep_for(1ms);
    peer.stopStream();
    const auto sent = peer.streamed();
    EXPECT_GT(sent, 0u);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(peer.streamed(), sent);
    peer.stream();
    peer.hangUp();  // ends the stream too, without waiting for a reader
    EXPECT_FALSE(peer.send("x"));
}
