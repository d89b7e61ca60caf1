/*
 * Simulates an instrument on a pseudo-terminal or a loopback TCP connection. One thread, run(),
 * polls the line, a stop pipe and a command pipe. Bytes it reads are appended to received_ and
 * handed to process(), which either matches them against the conversation table or cuts them into
 * requests for a responder. Replies, send() and the streaming thread all go out through
 * writeLine(), which takes ioMutex_ for each write. Only the peer thread replaces io_, and test
 * threads wait on changed_ for state kept under mutex_; hangUp() stops the streamer, wakes and
 * joins the peer thread, and only then closes the descriptors.
 */
#include "tests/support/pty_peer.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace testsupport {

Reply answer(std::string bytes) {
    return {ReplyStep{milliseconds(0), std::move(bytes)}};
}
Reply silence() {
    return {};
}
Reply after(milliseconds delay, std::string bytes) {
    return {ReplyStep{delay, std::move(bytes)}};
}
// The byte that fills the buffer travels with everything after it. For example, 10 bytes with
// bufferBytes 4 become a first write of 3 bytes and a second write of the remaining 7, starting
// with the fourth byte. A zero buffer size, or bytes that fit, give a single write.
Reply overfilling(std::string bytes, size_t bufferBytes) {
    if (bufferBytes == 0 || bytes.size() <= bufferBytes) return answer(std::move(bytes));
    std::string rest = bytes.substr(bufferBytes - 1);
    bytes.resize(bufferBytes - 1);
    return {ReplyStep{milliseconds(0), std::move(bytes)}, ReplyStep{milliseconds(0), std::move(rest)}};
}

// Escapes CR, LF, tab, backslash and quote, and writes any other byte outside 0x20..0x7e as \xNN
// in lowercase hex, so the result can be pasted back into a C++ string literal.
std::string printable(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += static_cast<char>(c);
                } else {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                }
        }
    }
    return out + "\"";
}

bool isText(const std::string& bytes) {
    for (unsigned char c : bytes)
        if ((c < 0x20 || c >= 0x7f) && c != '\n' && c != '\r' && c != '\t') return false;
    return true;
}

// Uppercase two-digit hex separated by single spaces, so the two bytes 0x84 0x03 become "84 03";
// empty input gives an empty string.
std::string hexBytes(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", c);
        if (!out.empty()) out += ' ';
        out += hex;
    }
    return out;
}

namespace {

// Bytes as a binary conversation shows them: hex, "(none)" for nothing.
std::string shown(const std::string& bytes, bool binary) {
    if (!binary) return printable(bytes);
    return bytes.empty() ? "(none)" : hexBytes(bytes);
}

// Joins the steps with " + " and prefixes delayed steps, as in: after 50 ms "1\n". In a binary
// conversation a step whose bytes are all text is still shown quoted, not as hex.
std::string replyText(const Reply& reply, bool binary) {
    if (reply.empty()) return "(silence)";
    std::string text;
    for (const auto& step : reply) {
        if (!text.empty()) text += " + ";
        if (step.delay.count() > 0) text += "after " + std::to_string(step.delay.count()) + " ms ";
        text += shown(step.bytes, binary && !isText(step.bytes));
    }
    return text;
}

// The message carries the numeric errno, not its description.
void throwErrno(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::to_string(errno));
}

}  // namespace

// The slave is made raw before the function returns, so nothing the peer writes is echoed back.
// The master is non-blocking so that run()'s read can return EAGAIN instead of stalling the
// thread. Both descriptors are close-on-exec so that child processes do not hold the line open.
PtyEnds openPeerPty() {
    PtyEnds ends;
    char name[256] = {};
    if (openpty(&ends.master, &ends.slave, name, nullptr, nullptr) != 0) throwErrno("openpty");
    ends.path = name;
    termios tio{};
    tcgetattr(ends.slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(ends.slave, TCSANOW, &tio);
    fcntl(ends.master, F_SETFL, fcntl(ends.master, F_GETFL) | O_NONBLOCK);
    fcntl(ends.master, F_SETFD, FD_CLOEXEC);
    fcntl(ends.slave, F_SETFD, FD_CLOEXEC);
    return ends;
}

// Resetting both descriptors to -1 makes a second call harmless; hangUp() relies on this when the
// destructor calls it again.
void closePeerPty(PtyEnds& ends) {
    if (ends.master >= 0) ::close(ends.master);
    if (ends.slave >= 0) ::close(ends.slave);
    ends.master = ends.slave = -1;
}

// The byte at `offset` is byte offset%4 of the little-endian 32-bit counter offset/4. For example,
// offsets 0..7 give 00 00 00 00 01 00 00 00, and offset 1025 is byte 1 of counter 256, which is
// 01.
std::uint8_t countingByte(std::uint64_t offset) {
    const std::uint64_t counter = offset / 4;
    return static_cast<std::uint8_t>(counter >> (8 * (offset % 4)));
}

std::string countingBytes(std::uint64_t offset, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(countingByte(offset + i));
    return bytes;
}

// Returns an index into `bytes`, not an absolute stream offset; a fully matching or empty input
// gives npos.
size_t countingMismatch(const std::string& bytes, std::uint64_t offset) {
    for (size_t i = 0; i < bytes.size(); ++i)
        if (static_cast<std::uint8_t>(bytes[i]) != countingByte(offset + i)) return i;
    return std::string::npos;
}

// The listener and the one connection it serves. The connection's socket is
// written under the peer's I/O mutex and closed or replaced only by the
// peer's thread; the listener belongs to that thread alone.
struct InstrumentPeer::Tcp {
    // The acceptor and socket are built on this context, so it must stay declared before them.
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor{context};
    boost::asio::ip::tcp::socket socket{context};
    int port = 0;

    // Port 0 lets the kernel choose a port, which is then read back into `port`. The acceptor is
    // non-blocking so that run()'s accept() after a poll cannot hang if the pending connection has
    // already gone. The Asio calls throw on failure.
    explicit Tcp(int listenPort = 0) {
        using boost::asio::ip::tcp;
        const tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(listenPort));
        acceptor.open(loopback.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(loopback);
        acceptor.listen();
        acceptor.non_blocking(true);
        port = acceptor.local_endpoint().port();
    }
};

// The pty line is usable from the start. A TCP peer keeps io_ at -1 until run() accepts a
// connection, and -1 is what run() takes to mean "listening".
InstrumentPeer::InstrumentPeer(PtyEnds pty) : transport_(Transport::pty), pty_(std::move(pty)) {
    io_ = pty_.master;
    start();
}

InstrumentPeer::InstrumentPeer(std::unique_ptr<Tcp> tcp) : tcp_(std::move(tcp)), transport_(Transport::tcp) {
    start();
}

// The command pipe is non-blocking so that run() can drain it until EAGAIN. The thread starts
// last, after both pipes exist, because run() polls them.
void InstrumentPeer::start() {
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) throwErrno("pipe");
    if (pipe2(commandPipe_, O_CLOEXEC | O_NONBLOCK) != 0) throwErrno("pipe");
    thread_ = std::thread([this] { run(); });
}

// hangUp() joins both threads first; the pipes must outlive the thread that polls them.
InstrumentPeer::~InstrumentPeer() {
    hangUp();
    for (int fd : {stopPipe_[0], stopPipe_[1], commandPipe_[0], commandPipe_[1]})
        if (fd >= 0) ::close(fd);
}

PtyPeer::PtyPeer() : InstrumentPeer(openPeerPty()) {}

TcpPeer::TcpPeer() : InstrumentPeer(std::make_unique<Tcp>()) {}

TcpPeer::TcpPeer(int port) : InstrumentPeer(std::make_unique<Tcp>(port)) {}

TcpPeer::~TcpPeer() = default;

int TcpPeer::port() const {
    return tcp_->port;
}

// Order matters. stopping_ makes send() and stream() refuse new work. The streamer is joined
// before the line closes. The stop byte wakes run()'s poll as well as any reply delay or write
// wait on the peer thread, and that byte is never read, so the pipe stays signalled. The
// descriptors close only after the join, so the thread never reads a closed descriptor. Taking
// ioMutex_ makes concurrent writeLine() calls see io_ at -1. hungUp_ releases command() and
// awaitQuiet().
void InstrumentPeer::hangUp() {
    stopping_ = true;
    stopStream();
    if (thread_.joinable()) {
        char c = 's';
        (void)!::write(stopPipe_[1], &c, 1);
        thread_.join();
    }
    {
        std::lock_guard<std::mutex> io(ioMutex_);
        if (tcp_) {
            boost::system::error_code ignored;
            tcp_->socket.close(ignored);
            tcp_->acceptor.close(ignored);
        }
        closePeerPty(pty_);
        io_ = -1;
        ++generation_;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    hungUp_ = true;
    busy_ = false;
    changed_.notify_all();
}

// Appends rather than replaces, so a table can be built in parts between steps of a test; next_ is
// left as it is.
void InstrumentPeer::play(const Conversation& conversation) {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.insert(table_.end(), conversation.begin(), conversation.end());
}

// Returns the request length including its terminator: for "AB\nC" with '\n' that is 3, and with
// no terminator pending it is 0, meaning "incomplete".
InstrumentPeer::Framing InstrumentPeer::lineFraming(char terminator) {
    return [terminator](const std::string& pending) -> size_t {
        const size_t end = pending.find(terminator);
        return end == std::string::npos ? 0 : end + 1;
    };
}

// With length 4, six pending bytes yield 4 and three yield 0. A length of 0 always yields 0, so no
// request ever completes.
InstrumentPeer::Framing InstrumentPeer::fixedFraming(size_t length) {
    return [length](const std::string& pending) -> size_t { return pending.size() >= length ? length : 0; };
}

// Only line framing strips the terminator before calling the responder; the Framing overload
// passes requests whole.
void InstrumentPeer::serve(Responder responder, char terminator) {
    attach(std::move(responder), lineFraming(terminator), true);
}

void InstrumentPeer::serve(Responder responder, Framing framing) {
    attach(std::move(responder), std::move(framing), false);
}

// Locks in the same order as processLines(), responderMutex_ then mutex_. Acquiring
// responderMutex_ waits for any running responder call to return. Calling this from inside a
// responder would block on a lock its own thread already holds.
void InstrumentPeer::attach(Responder responder, Framing framing, bool stripTerminator) {
    std::lock_guard<std::mutex> calling(responderMutex_);  // a call in progress ends first
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
    framing_ = std::move(framing);
    stripTerminator_ = stripTerminator;
}

// Line settings belong to the terminal, so reading them through the peer's own slave descriptor
// shows what the driver configured through its own descriptor.
platform::SerialLine PtyPeer::lineSettings() const {
    platform::SerialLine line;
    std::error_code error;
    if (slave() < 0 || !platform::readSerialLine(slave(), line, error))
        throw std::runtime_error("line settings: " + error.message());
    return line;
}

// The responder, the connection count and the stream counters are kept; only table and reception
// state is reset.
void InstrumentPeer::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.clear();
    next_ = 0;
    departed_ = false;
    departedAt_ = 0;
    departure_.clear();
    received_.clear();
    arrivals_.clear();
}

std::string InstrumentPeer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<Arrival> InstrumentPeer::arrivals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
}

size_t InstrumentPeer::matched() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_;
}

// True as soon as the stop byte has been written, and on every call after that, since the byte is
// never consumed.
bool InstrumentPeer::waitStop(milliseconds delay) {
    pollfd p{stopPipe_[0], POLLIN, 0};
    return poll(&p, 1, static_cast<int>(delay.count())) > 0;
}

// `pending` holds bytes not yet forming a complete request, and only this thread touches it, so it
// needs no lock.
void InstrumentPeer::run() {
    std::string pending;
    std::vector<char> buffer(65536);
    for (;;) {
        // Only this thread changes io_: reading it here needs no lock.
        const int fd = io_;
        // A TCP peer without a connection waits on the acceptor instead of a line.
        const bool listening = transport_ == Transport::tcp && fd < 0;
        const int waitFd = listening ? tcp_->acceptor.native_handle() : fd;
        pollfd fds[3] = {{waitFd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}, {commandPipe_[0], POLLIN, 0}};
        int n = poll(fds, 3, -1);
        if (n < 0 && errno == EINTR) continue;
        // Stop is checked before commands or data, and any poll failure other than EINTR also ends
        // the thread.
        if (n < 0 || fds[1].revents) return;
        // Commands take priority over data. The pipe is drained completely because several
        // command() calls may have written bytes. If the connection changed, a partial request
        // from the old connection must not run on into bytes from the next one.
        if (fds[2].revents) {
            char drain[64];
            while (::read(commandPipe_[0], drain, sizeof drain) > 0) {
            }
            runCommands();
            if (io_ != fd) pending.clear();
            continue;
        }
        if (listening) {
            // A failed accept, such as would_block when the client has already left, just returns
            // to polling.
            if (!(fds[0].revents & POLLIN)) continue;
            boost::system::error_code error;
            tcp_->acceptor.accept(tcp_->socket, error);
            if (error) continue;
            // Both the Asio and the native non-blocking flags are set, so write_some reports
            // would_block instead of waiting. no_delay sends short replies at once.
            tcp_->socket.non_blocking(true, error);
            tcp_->socket.native_non_blocking(true, error);
            tcp_->socket.set_option(boost::asio::ip::tcp::no_delay(true), error);
            {
                // lineSent_ restarts for each connection, because arrived() compares it with that
                // connection's send queue.
                std::lock_guard<std::mutex> io(ioMutex_);
                io_ = tcp_->socket.native_handle();
                ++generation_;
                lineSent_ = 0;
            }
            pending.clear();
            std::lock_guard<std::mutex> lock(mutex_);
            ++connections_;
            changed_.notify_all();
            continue;
        }
        // POLLHUP and POLLERR are passed to read(), whose 0 or error result decides what happens
        // next.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (transport_ == Transport::tcp) {
                // The driver closed (or reset) its end: serve the next one.
                endConnection(false);
                pending.clear();
                continue;
            }
            // No slave side open at this moment: wait rather than spin.
            if (waitStop(milliseconds(5))) return;
            continue;
        }
        {
            // busy_ keeps awaitQuiet() from returning while the reply to these bytes is still
            // being worked out or sent.
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buffer.data(), static_cast<size_t>(got));
            lastInput_ = Clock::now();
            busy_ = true;
        }
        pending.append(buffer.data(), static_cast<size_t>(got));
        process(pending);
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
        changed_.notify_all();
    }
}

// Runs only on the peer thread, from run() and runCommands(). With no connection open there is
// nothing to end. The listener stays open, so the driver's next connect is accepted.
void InstrumentPeer::endConnection(bool reset) {
    {
        std::lock_guard<std::mutex> io(ioMutex_);
        if (io_ < 0) return;
        boost::system::error_code ignored;
        if (reset) {
            // A zero linger makes the close send a reset instead of a FIN.
            tcp_->socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
        } else {
            tcp_->socket.shutdown(boost::asio::socket_base::shutdown_both, ignored);
        }
        tcp_->socket.close(ignored);
        io_ = -1;
        ++generation_;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

// The queue is swapped out so endConnection() runs without mutex_ held, because it takes ioMutex_
// and then mutex_. commandsDone_ grows by every command taken: if two callers asked as numbers 1
// and 2 and both are handled in one pass, it reaches 2 and both wake.
void InstrumentPeer::runCommands() {
    std::vector<Command> todo;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        todo.swap(commands_);
    }
    for (Command what : todo) endConnection(what == Command::resetConnection);
    std::lock_guard<std::mutex> lock(mutex_);
    commandsDone_ += todo.size();
    changed_.notify_all();
}

// Does nothing on a pty or after hangUp(). The wait ends when this command's number has been done,
// on hangUp(), or after patientWait.
void InstrumentPeer::command(Command what) {
    if (transport_ != Transport::tcp) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (hungUp_) return;
    commands_.push_back(what);
    const size_t asked = ++commandsAsked_;
    char c = 'c';
    (void)!::write(commandPipe_[1], &c, 1);
    changed_.wait_for(lock, oxtest::patientWait, [&] { return commandsDone_ >= asked || hungUp_; });
}

size_t InstrumentPeer::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

bool InstrumentPeer::waitConnections(size_t count, milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return connections_ >= count; });
}

bool InstrumentPeer::connected() const {
    std::lock_guard<std::mutex> io(ioMutex_);
    return io_ >= 0;
}

bool InstrumentPeer::waitReceived(size_t count, milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

// On a pty, FIONREAD on the slave counts bytes queued for the driver's next read. Over TCP, the
// bytes count only when at least `count` were written on this connection and SIOCOUTQ shows none
// still unacknowledged. For example, count 10 with lineSent_ 12 and an empty queue is true.
bool InstrumentPeer::arrived(size_t count) const {
    std::lock_guard<std::mutex> io(ioMutex_);
    int n = 0;
    if (transport_ == Transport::pty)
        return pty_.slave >= 0 && ioctl(pty_.slave, FIONREAD, &n) == 0 && static_cast<size_t>(n) >= count;
    // What the driver's end has not acknowledged yet is still on its way.
    return io_ >= 0 && lineSent_ >= count && ioctl(io_, SIOCOUTQ, &n) == 0 && n == 0;
}

// Polls every millisecond, since neither kernel count comes with a notification.
bool InstrumentPeer::waitArrived(size_t count, milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (!arrived(count)) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// io_ is read again under ioMutex_ on every round, so a replaced or closed connection is noticed
// mid-write. Each write_some or write happens under the lock, but between rounds another writer
// may get in, so a long message can be interleaved at those points. Progress is added to lineSent_
// and to `written` as it happens.
bool InstrumentPeer::writeLine(const char* data, size_t size, const std::function<bool()>& giveUp,
                               Clock::time_point deadline, std::atomic<std::uint64_t>* written) {
    size_t done = 0;
    while (done < size) {
        int fd;
        {
            std::lock_guard<std::mutex> io(ioMutex_);
            fd = io_;
            if (fd < 0) return false;
            ssize_t n;
            if (transport_ == Transport::tcp) {
                // Through Asio: it never raises SIGPIPE on a connection the
                // driver has closed.
                boost::system::error_code error;
                n = static_cast<ssize_t>(tcp_->socket.write_some(boost::asio::buffer(data + done, size - done), error));
                if (error) {
                    // would_block, try_again and interrupted mean no progress, not failure.
                    if (error != boost::asio::error::would_block && error != boost::asio::error::try_again &&
                        error != boost::asio::error::interrupted)
                        return false;
                    n = 0;
                }
            } else {
                n = ::write(fd, data + done, size - done);
                // EAGAIN and EINTR leave n negative, which falls through to the wait below like a
                // zero write.
                if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            }
            if (n > 0) {
                done += static_cast<size_t>(n);
                lineSent_ += static_cast<std::uint64_t>(n);
                if (written) *written += static_cast<std::uint64_t>(n);
                continue;
            }
        }
        // The driver is not reading: wait for room, or for the end. The
        // descriptor may be replaced meanwhile; the next round sees that.
        if (giveUp() || Clock::now() >= deadline) return false;
        // Waits at most 20 ms for room, then rechecks giveUp, the deadline and the descriptor.
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 20);
    }
    return true;
}

// The same deadline covers both waiting for a TCP connection and writing, so `limit` bounds the
// whole call.
bool InstrumentPeer::send(const std::string& bytes, milliseconds limit) {
    if (stopping_) return false;
    const auto deadline = Clock::now() + limit;
    // A TCP driver that has just connected may not have been accepted yet.
    while (transport_ == Transport::tcp && !connected()) {
        if (stopping_ || Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return writeLine(
        bytes.data(), bytes.size(), [this] { return stopping_.load(); }, deadline);
}

// The previous streamer is joined before the flags are reset, so it cannot see them. If hangUp()
// has begun, no thread starts, streamDone_ stays false, and waitStreamed() returns false after its
// limit.
void InstrumentPeer::stream(Stream how) {
    stopStream();
    streamStop_ = false;
    streamDone_ = false;
    streamed_ = 0;
    if (stopping_) return;
    streamer_ = std::thread([this, how = std::move(how)] { streamLoop(how); });
}

// streamStop_ stays true until the next stream() resets it.
void InstrumentPeer::stopStream() {
    streamStop_ = true;
    if (streamer_.joinable()) streamer_.join();
}

bool InstrumentPeer::waitStreamed(milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return streamDone_.load(); });
}

// With a rate, `due` is the number of bytes the elapsed time allows beyond those already sent. For
// example, at 1000 B/s after 0.5 s with 400 sent, due is 100 and the chunk is 100 bytes. If due is
// 0.3, the loop sleeps 0.7 ms, capped at 5 ms so a stop is noticed quickly.
void InstrumentPeer::streamLoop(Stream how) {
    const size_t chunkLimit = 65536;
    const auto start = Clock::now();
    auto giveUp = [this] { return streamStop_.load() || stopping_.load(); };
    std::uint64_t sent = 0;
    while (!giveUp()) {
        if (how.total > 0 && sent >= how.total) break;
        size_t want = chunkLimit;
        if (how.bytesPerSecond > 0) {
            const double due = how.bytesPerSecond * seconds(Clock::now() - start) - static_cast<double>(sent);
            if (due < 1.0) {
                const double wait = (1.0 - due) / how.bytesPerSecond;
                std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, 0.005)));
                continue;
            }
            want = std::min(want, static_cast<size_t>(due));
        }
        // With a total, the last chunk is trimmed to what remains: a total of 1000 with 900 sent
        // asks for at most 100.
        if (how.total > 0) want = static_cast<size_t>(std::min<std::uint64_t>(want, how.total - sent));
        const std::string chunk = how.source ? how.source(sent, want) : countingBytes(sent, want);
        // An empty chunk from the source ends the stream.
        if (chunk.empty()) break;
        // Counted as the bytes go, so that streamed() shows a stream that
        // waits for room with a chunk half sent.
        const std::uint64_t before = streamed_;
        const bool whole = writeLine(chunk.data(), chunk.size(), giveUp, Clock::time_point::max(), &streamed_);
        // `sent` advances only by what actually went out, so after a cut the next chunk starts
        // where the line stopped, and the counting pattern stays contiguous.
        sent += streamed_ - before;
        // No line at the moment (no TCP connection yet, or it just ended).
        if (!whole && !giveUp()) std::this_thread::sleep_for(milliseconds(2));
    }
    // streamDone_ is also set when the stream was stopped or hung up, not only when its total was
    // reached. It is set under mutex_ so waitStreamed() cannot miss the notification.
    std::lock_guard<std::mutex> lock(mutex_);
    streamDone_ = true;
    changed_.notify_all();
}

// If the responder was detached between this check and processLines(), the table takes over the
// remaining bytes.
void InstrumentPeer::process(std::string& pending) {
    bool lines;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines = static_cast<bool>(responder_);
    }
    if (lines && processLines(pending)) return;
    processTable(pending);  // no responder, or detached on the way
}

// Bytes are matched as a prefix of the expected request. With "VOLT?\n" expected, pending "VOL"
// waits for more, while "VOLX" departs. After a departure, or past the end of the table, every
// further byte goes to departure_ and no replies are sent.
void InstrumentPeer::processTable(std::string& pending) {
    for (;;) {
        Reply reply;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending.empty()) return;
            if (departed_) {
                departure_ += pending;
                pending.clear();
                return;
            }
            if (next_ >= table_.size()) {
                departed_ = true;
                departedAt_ = next_;
                departure_ = pending;
                pending.clear();
                return;
            }
            const std::string& expected = table_[next_].request;
            size_t n = std::min(pending.size(), expected.size());
            if (pending.compare(0, n, expected, 0, n) != 0) {
                departed_ = true;
                departedAt_ = next_;
                departure_ = pending;
                pending.clear();
                return;
            }
            if (pending.size() < expected.size()) return;
            pending.erase(0, expected.size());
            // The arrival time follows any delayed reply sent for an earlier request.
            arrivals_.push_back({Clock::now(), expected});
            reply = table_[next_].reply;
            ++next_;
        }
        // The reply is copied out and sent without mutex_, so its delays do not block callers
        // reading state.
        sendReply(reply);
    }
}

// mutex_ is taken only briefly inside responderMutex_. A framing that returns more than is pending
// counts as incomplete.
bool InstrumentPeer::processLines(std::string& pending) {
    for (;;) {
        Reply reply;
        {
            // Held while the responder runs, so that serve() can tell when
            // the one it replaces is done.
            std::lock_guard<std::mutex> calling(responderMutex_);
            if (!responder_) return false;
            const size_t length = framing_ ? framing_(pending) : 0;
            if (length == 0 || length > pending.size()) return true;
            std::string request = pending.substr(0, length);
            pending.erase(0, length);
            bool strip;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                arrivals_.push_back({Clock::now(), request});
                strip = stripTerminator_;
            }
            // Only line framing sets strip, and its length ends at the terminator, so the byte
            // removed is always the terminator.
            if (strip) request.pop_back();
            reply = responder_(request);
        }
        // Sent outside responderMutex_, so serve() need not wait for a delayed reply to finish.
        sendReply(reply);
    }
}

// A delay interrupted by the stop byte, or a failed write, drops the reply's remaining steps.
void InstrumentPeer::sendReply(const Reply& reply) {
    auto stopped = [this] {
        pollfd p{stopPipe_[0], POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    };
    for (const auto& step : reply) {
        if (step.delay.count() > 0 && waitStop(step.delay)) return;
        if (!writeLine(step.bytes.data(), step.bytes.size(), stopped, Clock::time_point::max())) return;
    }
}

void InstrumentPeer::settle(milliseconds quiet, milliseconds limit) {
    awaitQuiet(quiet, limit, outstandingPatience);
}

// For example, if the last input came 10 ms before the call and quiet is 60 ms, the call returns
// 60 ms after it began. An exchange counts as outstanding only with no responder attached, the
// table not departed and not finished. Every wait is bounded by `end`, and changed_ also wakes it
// when busy_ clears.
void InstrumentPeer::awaitQuiet(milliseconds quiet, milliseconds limit, milliseconds patience) {
    // The driver's last bytes may have been written just before this call and
    // not yet taken in by the peer's thread (more so on a loaded machine):
    // the quiet period starts no earlier than the call, and exchanges still
    // expected by the table are given `patience` to arrive.
    const auto called = Clock::now();
    const auto end = called + limit;
    const auto patienceEnd = called + patience;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto now = Clock::now();
        if (hungUp_ || now >= end) return;
        if (busy_) {
            changed_.wait_until(lock, end);
            continue;
        }
        const bool outstanding = !responder_ && !departed_ && next_ < table_.size();
        if (outstanding && now < patienceEnd) {
            changed_.wait_until(lock, patienceEnd);
            continue;
        }
        const auto quietFrom = std::max(lastInput_, called);
        if (now - quietFrom >= quiet) return;
        changed_.wait_until(lock, std::min(end, quietFrom + quiet));
    }
}

// Success means no departure and every exchange matched. Requests are shown in hex when any
// request in the table is not text.
Verdict InstrumentPeer::verify(milliseconds limit) {
    awaitQuiet(settleQuiet, limit, limit);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!departed_ && next_ == table_.size()) return Verdict(true, "");
    bool binary = false;
    for (const Exchange& e : table_) binary = binary || !isText(e.request);
    auto bytes = [binary](const std::string& b) { return shown(b, binary); };
    std::ostringstream out;
    if (departed_ && departedAt_ >= table_.size())
        out << "the driver sent more than the conversation holds (" << table_.size() << " exchanges)\n";
    else if (departed_)
        out << "the driver departed from the conversation at exchange " << departedAt_ + 1 << " of " << table_.size()
            << "\n";
    else
        out << "the driver stopped after exchange " << next_ << " of " << table_.size() << "\n";
    for (size_t i = 0; i < table_.size(); ++i) {
        const Exchange& e = table_[i];
        // Numbers 1 to 9 get an extra space so that they line up with two-digit ones.
        out << "  " << i + 1 << (i < 9 ? " " : "");
        if (i < next_) {
            out << "  ok        " << bytes(e.request) << " -> " << replyText(e.reply, binary) << "\n";
        } else if (departed_ && i == departedAt_) {
            out << "  expected  " << bytes(e.request) << "\n"
                << "      received  " << bytes(departure_) << "\n";
            // Counts the common prefix: expected "VOLT?\n" against received "VOLX" gives byte 3.
            size_t at = 0;
            while (at < e.request.size() && at < departure_.size() && e.request[at] == departure_[at]) ++at;
            out << "      first difference at byte " << at << "\n";
        } else {
            out << "  missing   " << bytes(e.request) << "\n";
        }
    }
    // Only when the driver went past the end of the table; departedAt_ then equals the table size.
    if (departed_ && departedAt_ >= table_.size()) out << "  extra     " << bytes(departure_) << "\n";
    out << "all bytes received: " << bytes(received_);
    return Verdict(false, out.str());
}

}  // namespace testsupport
