#pragma once
// A simulated instrument on the far side of the driver's link: a
// pseudo-terminal (PtyPeer) or a loopback TCP listener (TcpPeer). The driver
// under test opens the peer's path() or connects to its port() like any
// device; the peer answers from a conversation table (the exact request bytes
// expected, in order, and what to send back for each) or from a responder
// function (a simulated instrument), and records every byte it received. It
// can also send bytes nobody asked for (send) and stream a counting pattern
// (stream), as a measuring instrument does.
//
//   PtyPeer peer;
//   peer.play({{"OUTPUT:STATE?\n", answer("1\n")},
//              {"SOURCE:VOLTAGE?\n", silence()}});
//   ... drive the plug-in on peer.path() ...
//   EXPECT_TRUE(peer.verify());   // prints a readable diff on departure
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_port.h"
#include "tests/support/patience.h"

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
// Bytes that overfill a driver's reply buffer of `bufferBytes`, sent so that
// the byte that fills the buffer comes in one write with all that follows it
// (a short rest). A pseudo-terminal passes a longer write on in pieces of
// 2048 bytes, and a busy machine may run the driver between them: it would
// find its buffer full, fail the attempt and drop its input before the rest
// had arrived, and take that rest for its next reply.
Reply overfilling(std::string bytes, size_t bufferBytes);

// One request of the conversation and the instrument's reply to it.
struct Exchange {
    std::string request;
    Reply reply;
};
using Conversation = std::vector<Exchange>;

// The second conversation after the first.
inline Conversation operator+(Conversation a, const Conversation& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A span of time in seconds, for checks against the instruments' limits.
inline double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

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

// The instrument's end of a pseudo-terminal: the master (raw, non-blocking,
// close-on-exec) and the slave, kept open so that the driver may close and
// reopen its side without the master seeing a hang-up. Raw at once, so that
// nothing sent is echoed back before the driver has set its own mode. Every
// simulated instrument on a pty opens it this way (throws on failure).
struct PtyEnds {
    int master = -1;
    int slave = -1;
    std::string path;  // the slave's device path, what the driver opens
};
PtyEnds openPeerPty();
void closePeerPty(PtyEnds& ends);

// The counting pattern a streaming peer sends: consecutive 32-bit
// little-endian counters from 0, so that any lost, repeated or reordered
// byte shows (the period is 16 GiB).
std::uint8_t countingByte(std::uint64_t offset);
// `size` bytes of the pattern from `offset`.
std::string countingBytes(std::uint64_t offset, size_t size);
// Where `bytes` departs from the pattern that starts at `offset`, or npos.
size_t countingMismatch(const std::string& bytes, std::uint64_t offset = 0);

// What stream() sends.
struct Stream {
    // Bytes per second; 0 sends flat out, as fast as the line takes them.
    double bytesPerSecond = 0.0;
    // Stops after this many bytes; 0 streams until stopStream().
    std::uint64_t total = 0;
    // The source, given the offset of the chunk and its size; the counting
    // pattern when empty. Runs on the streaming thread.
    std::function<std::string(std::uint64_t offset, size_t size)> source;

    static Stream flatOut(std::uint64_t total = 0) { return atRate(0.0, total); }
    static Stream atRate(double bytesPerSecond, std::uint64_t total = 0) {
        Stream how;
        how.bytesPerSecond = bytesPerSecond;
        how.total = total;
        return how;
    }
};

// The conversation machinery, the same over either transport.
class InstrumentPeer {
public:
    // A simulated instrument: gets one request (without its terminator) and
    // returns the reply. Runs on the peer's thread.
    using Responder = std::function<Reply(const std::string& request)>;
    // How many of the pending bytes make the next request; 0 while it is
    // not complete yet (binary protocols: by command byte, one byte each ...).
    using Framing = std::function<size_t(const std::string& pending)>;
    // Requests that end at `terminator` (which belongs to the request).
    static Framing lineFraming(char terminator);
    // Binary requests of one length: every `length` bytes are a request.
    static Framing fixedFraming(size_t length);

    virtual ~InstrumentPeer();
    InstrumentPeer(const InstrumentPeer&) = delete;
    InstrumentPeer& operator=(const InstrumentPeer&) = delete;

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
    // Binary requests of a fixed length, given to the responder whole.
    void serveFixed(Responder responder, size_t requestLength) {
        serve(std::move(responder), fixedFraming(requestLength));
    }

    // Waits until every reply has been sent and nothing has arrived for
    // `quiet`, counted from the call at the earliest (the driver's last bytes
    // may still be on their way through the line); exchanges the table still
    // expects are waited for up to a second, as a table may hold exchanges
    // that are not due yet between the parts of a test. At most `limit`.
    static constexpr milliseconds settleQuiet{60};
    void settle(milliseconds quiet = settleQuiet, milliseconds limit = milliseconds(5000));

    // Waits as settle() does, and for the exchanges the table still expects
    // up to `limit`: the conversation is meant to be over, and on a busy
    // machine a request the driver has written may take a while to reach the
    // peer. Then: success when every exchange of the table was requested
    // exactly and nothing else arrived; otherwise a readable account of where
    // the conversation departed from the table (in hex bytes when the table
    // holds requests that are not text). A test whose table is meant to stay
    // unfinished gives a short `limit`: the exchanges it lacks never come.
    Verdict verify(milliseconds limit = milliseconds(5000));

    // Every byte received since the start (or since clear()).
    std::string received() const;
    // Waits until at least `count` bytes were received; false after `limit`.
    bool waitReceived(size_t count, milliseconds limit = oxtest::patientWait) const;
    // Waits until at least `count` bytes the peer sent have arrived at the
    // driver's end of the line, where its next read, or a discard of its
    // input, meets them: a pseudo-terminal passes what the peer writes on
    // from a kernel worker, a loopback connection through the network stack,
    // and a busy machine may run either late. On a pseudo-terminal the bytes
    // count while they wait there unread (so it is for bytes the driver is
    // not reading); over TCP, once the driver's end has acknowledged every
    // byte sent on the connection. False after `limit`.
    bool waitArrived(size_t count, milliseconds limit = oxtest::patientWait) const;
    // The requests as they completed, with their times.
    std::vector<Arrival> arrivals() const;
    // Number of table exchanges matched so far.
    size_t matched() const;
    // Forgets the table, what was received and any departure. Call it while
    // the line is quiet (after verify() or settle()).
    void clear();

    // Sends bytes nobody asked for (a measuring instrument's data), from the
    // caller's thread, beside whatever the peer answers. Waits for room while
    // the driver does not read, and for a TCP connection, up to `limit`. True
    // when all went out; false when there is no line (hung up, no TCP
    // connection in time) or it was cut.
    bool send(const std::string& bytes, milliseconds limit = milliseconds(5000));

    // Starts streaming on a thread of its own (a stream running before is
    // stopped first). Over TCP it streams into whichever connection is open
    // and waits while there is none. Counted in streamed().
    void stream(Stream how = {});
    // Stops the stream and waits for its thread.
    void stopStream();
    // Bytes of the stream that went out so far.
    std::uint64_t streamed() const { return streamed_.load(); }
    // Waits until a stream with a total has sent all of it; false after `limit`.
    bool waitStreamed(milliseconds limit = oxtest::patientWait) const;

    // Closes the instrument's side for good: the driver's reads and writes
    // fail as on a line whose device has gone away (a TCP peer also stops
    // listening, so that a new connection is refused).
    void hangUp();

protected:
    enum class Transport { pty, tcp };
    struct Tcp;  // the listener and the connection it serves
    InstrumentPeer(PtyEnds pty);
    explicit InstrumentPeer(std::unique_ptr<Tcp> tcp);

    const PtyEnds& pty() const { return pty_; }
    // Work the peer's thread does for the caller between reads.
    enum class Command { closeConnection, resetConnection };
    void command(Command what);
    size_t connections() const;
    bool waitConnections(size_t count, milliseconds limit) const;
    bool connected() const;
    std::unique_ptr<Tcp> tcp_;

private:
    void start();
    void run();
    void attach(Responder responder, Framing framing, bool stripTerminator);
    void process(std::string& pending);
    void processTable(std::string& pending);
    // False when no responder is attached (any more).
    bool processLines(std::string& pending);
    void sendReply(const Reply& reply);
    // settle() with the table's outstanding exchanges waited for up to
    // `patience`.
    void awaitQuiet(milliseconds quiet, milliseconds limit, milliseconds patience);
    bool waitStop(milliseconds delay);
    // waitArrived() without the waiting.
    bool arrived(size_t count) const;
    // Writes from any thread into the line in use; false when there is none
    // or it failed. `giveUp` is asked while waiting for room.
    bool writeLine(const char* data, size_t size, const std::function<bool()>& giveUp, Clock::time_point deadline,
                   std::atomic<std::uint64_t>* written = nullptr);
    // Ends the TCP connection being served (a FIN, or a reset).
    void endConnection(bool reset);
    void runCommands();
    void streamLoop(Stream how);

    // How long settle() waits for exchanges the table still expects.
    static constexpr milliseconds outstandingPatience{1000};

    Transport transport_;
    PtyEnds pty_;
    int stopPipe_[2] = {-1, -1};
    int commandPipe_[2] = {-1, -1};

    std::mutex responderMutex_;  // held while the responder runs; before mutex_
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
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
    size_t connections_ = 0;
    std::vector<Command> commands_;  // under mutex_
    size_t commandsDone_ = 0, commandsAsked_ = 0;

    // The line's descriptor and its generation (a new TCP connection, or
    // none: -1), changed only by the peer's thread and only under ioMutex_,
    // which every write takes.
    mutable std::mutex ioMutex_;
    int io_ = -1;
    std::uint64_t generation_ = 0;
    std::uint64_t lineSent_ = 0;  // bytes written to the TCP connection being served

    std::atomic<bool> stopping_{false};  // hangUp() has begun
    std::atomic<bool> streamStop_{false};
    std::atomic<std::uint64_t> streamed_{0};
    std::atomic<bool> streamDone_{false};
    std::thread streamer_;

    std::thread thread_;
};

// A pseudo-terminal peer: the driver opens path() as its serial port.
class PtyPeer : public InstrumentPeer {
public:
    PtyPeer();
    // The serial device the driver opens.
    const std::string& path() const { return pty().path; }
    // The slave side the peer keeps open: a test reads the line settings the
    // driver made through it (they belong to the terminal, not to a
    // descriptor).
    int slave() const { return pty().slave; }
    // The line as the driver set it up (baud rate, character size, parity,
    // stop bits, flow control).
    platform::SerialLine lineSettings() const;
};

// A loopback TCP peer: a listener on 127.0.0.1 at a free port, serving one
// connection at a time (the next waits until the one before has closed) and
// accepting the next when the driver reconnects. Every connection speaks the
// same conversation; received() runs on across them.
class TcpPeer : public InstrumentPeer {
public:
    TcpPeer();
    // Listens on this port of 127.0.0.1 instead (0: a free one), as a
    // simulator program asked for a port does.
    explicit TcpPeer(int port);
    ~TcpPeer() override;

    static constexpr const char* address = "127.0.0.1";
    // The port it listens on.
    int port() const;

    // Connections accepted so far.
    size_t connections() const { return InstrumentPeer::connections(); }
    // Waits until `count` connections were accepted; false after `limit`.
    bool waitForConnections(size_t count, milliseconds limit = oxtest::patientWait) const {
        return waitConnections(count, limit);
    }
    // A connection is being served now.
    bool connected() const { return InstrumentPeer::connected(); }

    // Ends the connection being served, as the instrument would: an orderly
    // close (the driver reads end-of-file) or a reset (the driver's next
    // receive fails with "connection reset"). Waits until it is done; the
    // listener goes on accepting.
    void closeConnection() { command(Command::closeConnection); }
    void resetConnection() { command(Command::resetConnection); }
};

}  // namespace testsupport
