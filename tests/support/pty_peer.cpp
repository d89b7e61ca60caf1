#include "tests/support/pty_peer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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

void throwErrno(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::to_string(errno));
}

}  // namespace

PtyPeer::PtyPeer() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throwErrno("openpty");
    path_ = name;
    // The slave stays open here as well: the driver may close and reopen its
    // side without the master seeing a hang-up. Raw at once, so that nothing
    // the peer sends is echoed back before the driver has set its own mode.
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) throwErrno("pipe");
    thread_ = std::thread([this] { run(); });
}

PtyPeer::~PtyPeer() {
    hangUp();
    if (stopPipe_[0] >= 0) ::close(stopPipe_[0]);
    if (stopPipe_[1] >= 0) ::close(stopPipe_[1]);
}

void PtyPeer::hangUp() {
    if (thread_.joinable()) {
        char c = 's';
        (void)!::write(stopPipe_[1], &c, 1);
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    hungUp_ = true;
    busy_ = false;
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
    changed_.notify_all();
}

void PtyPeer::play(const Conversation& conversation) {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.insert(table_.end(), conversation.begin(), conversation.end());
}

PtyPeer::Framing PtyPeer::lineFraming(char terminator) {
    return [terminator](const std::string& pending) -> size_t {
        const size_t end = pending.find(terminator);
        return end == std::string::npos ? 0 : end + 1;
    };
}

void PtyPeer::serve(Responder responder, char terminator) {
    attach(std::move(responder), lineFraming(terminator), true);
}

void PtyPeer::serve(Responder responder, Framing framing) {
    attach(std::move(responder), std::move(framing), false);
}

void PtyPeer::attach(Responder responder, Framing framing, bool stripTerminator) {
    std::lock_guard<std::mutex> calling(responderMutex_);  // a call in progress ends first
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
    framing_ = std::move(framing);
    stripTerminator_ = stripTerminator;
}

platform::SerialLine PtyPeer::lineSettings() const {
    platform::SerialLine line;
    std::error_code error;
    std::lock_guard<std::mutex> lock(mutex_);
    if (slave_ < 0 || !platform::readSerialLine(slave_, line, error))
        throw std::runtime_error("line settings: " + error.message());
    return line;
}

void PtyPeer::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.clear();
    next_ = 0;
    departed_ = false;
    departedAt_ = 0;
    departure_.clear();
    received_.clear();
    arrivals_.clear();
}

std::string PtyPeer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<Arrival> PtyPeer::arrivals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
}

size_t PtyPeer::matched() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_;
}

bool PtyPeer::waitStop(milliseconds delay) {
    pollfd p{stopPipe_[0], POLLIN, 0};
    return poll(&p, 1, static_cast<int>(delay.count())) > 0;
}

void PtyPeer::run() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[1].revents) return;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) {
            // No slave side open at this moment: wait rather than spin.
            if (got < 0 && errno == EAGAIN) continue;
            if (waitStop(milliseconds(5))) return;
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buffer, static_cast<size_t>(got));
            lastInput_ = Clock::now();
            busy_ = true;
        }
        pending.append(buffer, static_cast<size_t>(got));
        process(pending);
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
        changed_.notify_all();
    }
}

void PtyPeer::process(std::string& pending) {
    bool lines;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines = static_cast<bool>(responder_);
    }
    if (lines && processLines(pending)) return;
    processTable(pending);  // no responder, or detached on the way
}

void PtyPeer::processTable(std::string& pending) {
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
            arrivals_.push_back({Clock::now(), expected});
            reply = table_[next_].reply;
            ++next_;
        }
        send(reply);
    }
}

bool PtyPeer::processLines(std::string& pending) {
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
            if (strip) request.pop_back();
            reply = responder_(request);
        }
        send(reply);
    }
}

void PtyPeer::send(const Reply& reply) {
    for (const auto& step : reply) {
        if (step.delay.count() > 0 && waitStop(step.delay)) return;
        size_t done = 0;
        while (done < step.bytes.size()) {
            ssize_t n = ::write(master_, step.bytes.data() + done, step.bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return;
            // The driver is not reading: wait for room, or for the end.
            pollfd fds[2] = {{master_, POLLOUT, 0}, {stopPipe_[0], POLLIN, 0}};
            if (poll(fds, 2, 100) > 0 && fds[1].revents) return;
        }
    }
}

void PtyPeer::settle(milliseconds quiet, milliseconds limit) {
    // The driver's last bytes may have been written just before this call and
    // not yet taken in by the peer's thread (more so on a loaded machine):
    // the quiet period starts no earlier than the call, and exchanges still
    // expected by the table are given a while longer to arrive.
    const auto called = Clock::now();
    const auto end = called + limit;
    const auto patience = std::min(end, called + outstandingPatience);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto now = Clock::now();
        if (hungUp_ || now >= end) return;
        if (busy_) {
            changed_.wait_until(lock, end);
            continue;
        }
        const bool outstanding = !responder_ && !departed_ && next_ < table_.size();
        if (outstanding && now < patience) {
            changed_.wait_until(lock, patience);
            continue;
        }
        const auto quietFrom = std::max(lastInput_, called);
        if (now - quietFrom >= quiet) return;
        changed_.wait_until(lock, std::min(end, quietFrom + quiet));
    }
}

Verdict PtyPeer::verify() {
    settle();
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
        out << "  " << i + 1 << (i < 9 ? " " : "");
        if (i < next_) {
            out << "  ok        " << bytes(e.request) << " -> " << replyText(e.reply, binary) << "\n";
        } else if (departed_ && i == departedAt_) {
            out << "  expected  " << bytes(e.request) << "\n"
                << "      received  " << bytes(departure_) << "\n";
            size_t at = 0;
            while (at < e.request.size() && at < departure_.size() && e.request[at] == departure_[at]) ++at;
            out << "      first difference at byte " << at << "\n";
        } else {
            out << "  missing   " << bytes(e.request) << "\n";
        }
    }
    if (departed_ && departedAt_ >= table_.size()) out << "  extra     " << bytes(departure_) << "\n";
    out << "all bytes received: " << bytes(received_);
    return Verdict(false, out.str());
}

}  // namespace testsupport
