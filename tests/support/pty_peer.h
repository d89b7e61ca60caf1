#pragma once
// A pseudo-terminal that plays an instrument on the far side of a serial
// port. The driver under test opens path() like any serial device; the peer
// answers from a conversation table (the exact request bytes expected, in
// order, and what to send back for each) or from a responder function (a
// simulated instrument), and records every byte it received.
//
//   PtyPeer peer;
//   peer.play({{"OUTPUT:STATE?\n", answer("1\n")},
//              {"SOURCE:VOLTAGE?\n", silence()}});
//   ... drive the plug-in on peer.path() ...
//   EXPECT_TRUE(peer.verify());   // prints a readable diff on departure
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_port.h"

namespace testing {
class AssertionResult;
}

namespace testsupport {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One piece of what the instrument sends: after `delay`, the bytes.
struct ReplyStep {
    milliseconds delay{0};
    std::string bytes;
};
using Reply = std::vector<ReplyStep>;

// The bytes at once (a whole line, a partial line without its terminator,
// garbage: whatever the bytes are).
Reply answer(std::string bytes);
// Nothing at all.
Reply silence();
// The bytes, sent `delay` after the request arrived.
Reply after(milliseconds delay, std::string bytes);

// One request of the conversation and the instrument's reply to it.
struct Exchange {
    std::string request;
    Reply reply;
};
using Conversation = std::vector<Exchange>;

// A request as the peer saw it complete (the time it was taken in, which
// follows any delayed reply the peer was still sending).
struct Arrival {
    Clock::time_point at;
    std::string bytes;
};

// Printable form of raw bytes: "AB\n\x01" style, quoted.
std::string printable(const std::string& bytes);
// True when every byte is printable ASCII, a tab, a CR or a line feed.
bool isText(const std::string& bytes);
// The bytes as hex, "84 03 70 2E" style (binary protocols).
std::string hexBytes(const std::string& bytes);

// What verify() found: true when the conversation went as the table said;
// otherwise message() tells where it departed. In a GoogleTest program
// (library oxa_pty_peer) it converts to an assertion result carrying that
// account, so that EXPECT_TRUE(peer.verify()) prints it; the simulator
// programs and the benchmarks use the peer without GoogleTest
// (oxa_pty_peer_core).
class Verdict {
public:
    Verdict(bool held, std::string account) : held_(held), account_(std::move(account)) {}
    explicit operator bool() const { return held_; }
    const char* message() const { return account_.c_str(); }
    operator ::testing::AssertionResult() const;

private:
    bool held_;
    std::string account_;
};

class PtyPeer {
public:
    // A simulated instrument: gets one request (without its terminator) and
    // returns the reply. Runs on the peer's thread.
    using Responder = std::function<Reply(const std::string& request)>;
    // How many of the pending bytes make the next request; 0 while it is
    // not complete yet (binary protocols: by command byte, one byte each ...).
    using Framing = std::function<size_t(const std::string& pending)>;
    // Requests that end at `terminator` (which belongs to the request).
    static Framing lineFraming(char terminator);

    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // The serial device the driver opens.
    const std::string& path() const { return path_; }

    // Plays a conversation table: each request must arrive exactly as given,
    // in order; the first byte that departs from the table stops the replies
    // (the rest is still recorded). Calls append to the table.
    void play(const Conversation& conversation);

    // Serves every request (bytes up to `terminator`) through `responder`
    // instead of a table. serve(nullptr) detaches the responder (the table
    // takes over): once serve returns, the responder it replaced is not
    // running and is never called again, so whatever it refers to may go.
    // Not to be called from inside a responder.
    void serve(Responder responder, char terminator = '\n');
    // The same for requests cut by `framing`; the responder gets each
    // request whole, as it arrived.
    void serve(Responder responder, Framing framing);

    // Waits until every reply has been sent and nothing has arrived for
    // `quiet`, counted from the call at the earliest (the driver's last bytes
    // may still be on their way through the pseudo-terminal); exchanges the
    // table still expects are waited for up to a second. At most `limit`.
    void settle(milliseconds quiet = milliseconds(60), milliseconds limit = milliseconds(5000));

    // settle(), then: success when every exchange of the table was requested
    // exactly and nothing else arrived; otherwise a readable account of where
    // the conversation departed from the table (in hex bytes when the table
    // holds requests that are not text).
    Verdict verify();

    // Every byte received since the start (or since clear()).
    std::string received() const;
    // The requests as they completed, with their times.
    std::vector<Arrival> arrivals() const;
    // Number of table exchanges matched so far.
    size_t matched() const;
    // Forgets the table, what was received and any departure. Call it while
    // the line is quiet (after verify() or settle()).
    void clear();

    // The line as the driver set it up (baud rate, character size, parity,
    // stop bits, flow control).
    platform::SerialLine lineSettings() const;

    // Closes the instrument's side: the driver's reads and writes fail as on a
    // line whose device has gone away.
    void hangUp();

private:
    void run();
    void attach(Responder responder, Framing framing, bool stripTerminator);
    void process(std::string& pending);
    void processTable(std::string& pending);
    // False when no responder is attached (any more).
    bool processLines(std::string& pending);
    void send(const Reply& reply);
    bool waitStop(milliseconds delay);

    // How long settle() waits for exchanges the table still expects.
    static constexpr milliseconds outstandingPatience{1000};

    std::string path_;
    int master_ = -1;
    int slave_ = -1;
    int stopPipe_[2] = {-1, -1};

    std::mutex responderMutex_;  // held while the responder runs; before mutex_
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Conversation table_;
    size_t next_ = 0;
    bool departed_ = false;
    size_t departedAt_ = 0;
    std::string departure_;  // bytes from the start of the departing request
    std::string received_;
    std::vector<Arrival> arrivals_;
    Responder responder_;  // changed under both mutexes, read under either
    Framing framing_;      // changed with the responder
    bool stripTerminator_ = true;
    Clock::time_point lastInput_ = Clock::now();
    bool busy_ = false;
    bool hungUp_ = false;

    std::thread thread_;
};

}  // namespace testsupport
