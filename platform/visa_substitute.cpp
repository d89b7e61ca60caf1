/*
 * Implements the built-in VISA functions over TCP sockets and serial ports. parseResource splits a
 * resource text into a Resource, and viOpen connects or opens it, wraps the descriptor in a Stream
 * and files it under a fresh handle in the Registry, beside the manager that opened it. The
 * Registry's one mutex guards the handle maps, while each Stream has its own mutex, so a slow read
 * or write never holds the registry lock. Streams are shared pointers: viClose removes a stream
 * from the maps, but its descriptor is closed only when the last read or write using it returns.
 */
#include "platform/visa_substitute.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/held_instance.h"
#include "platform/serial_port.h"

namespace platform::visa {

namespace {

using Clock = std::chrono::steady_clock;

// Compares `word` case-insensitively at offset `at`, so "asrl" matches "ASRL". The `at > size`
// test comes before the subtraction to keep the unsigned difference from wrapping.
bool sameNoCase(const std::string& text, std::size_t at, const char* word) {
    const std::size_t n = std::strlen(word);
    if (at > text.size() || text.size() - at < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(text[at + i])) != std::toupper(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

// Accepts only ASCII '0' to '9' and refuses the empty string, so a caller may index text[0] after
// a true result.
bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A positive decimal number without leading zeros, at most `maximum`.
bool positiveNumber(const std::string& text, unsigned long maximum, unsigned long& value) {
    // Nine digits at most keeps the value under 10^9, within even a 32-bit unsigned long; a
    // leading zero refuses "0" and "080" alike.
    if (!allDigits(text) || text[0] == '0' || text.size() > 9) return false;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return value >= 1 && value <= maximum;
}

bool hostCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

// Called once "TCPIP" has matched, so scanning starts at index 5 and skips up to nine board
// digits. Example: "TCPIP0::scope::5025::SOCKET" gives host "scope" and port 5025.
bool parseSocket(const std::string& text, Resource& resource) {
    // TCPIP[board]::host::port::SOCKET
    std::size_t i = 5;
    while (i < text.size() && i < 5 + 9 && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (text.compare(i, 2, "::") != 0) return false;
    i += 2;
    std::string host;
    // The brackets are dropped and only hex digits, ':' and '.' are allowed between them; the "::"
    // after ']' is checked below.
    if (i < text.size() && text[i] == '[') {  // an IPv6 address
        const std::size_t close = text.find(']', i);
        if (close == std::string::npos) return false;
        host = text.substr(i + 1, close - i - 1);
        if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            }))
            return false;
        i = close + 1;
    } else {
        // An unbracketed host runs to the next "::", so it can hold no colon; 253 characters is
        // the longest DNS name.
        const std::size_t end = text.find("::", i);
        if (end == std::string::npos) return false;
        host = text.substr(i, end - i);
        if (host.empty() || host.size() > 253 || !std::all_of(host.begin(), host.end(), hostCharacter)) return false;
        // `i` stays on the "::" so that the shared check below consumes it for both host forms.
        i = end;
    }
    if (text.compare(i, 2, "::") != 0) return false;
    i += 2;
    // The port ends at the next "::", which must start the final "::SOCKET": exactly eight
    // characters may follow it, so "...::5025::SOCKET::x" fails.
    const std::size_t end = text.find("::", i);
    if (end == std::string::npos) return false;
    unsigned long port = 0;
    if (!positiveNumber(text.substr(i, end - i), 65535, port)) return false;
    if (text.size() - end != 8 || !sameNoCase(text, end, "::SOCKET")) return false;
    resource.kind = Resource::Kind::socket;
    resource.host = host;
    resource.port = static_cast<std::uint16_t>(port);
    // Clears the serial field so a Resource reused across parses holds only this form's values.
    resource.device.clear();
    return true;
}

// The text between "ASRL" and "::INSTR" selects the device. "ASRL3::INSTR" gives "COM3";
// "ASRL/dev/ttyUSB0::INSTR" gives the path itself.
bool parseSerial(const std::string& text, Resource& resource) {
    // ASRL<n>::INSTR or ASRL<absolute path>::INSTR
    constexpr std::size_t suffix = 7;  // "::INSTR"
    // Twelve characters at least (4 + 7 + 1) leaves the middle non-empty, so middle[0] below is
    // always valid.
    if (text.size() < 4 + suffix + 1 || !sameNoCase(text, text.size() - suffix, "::INSTR")) return false;
    const std::string middle = text.substr(4, text.size() - 4 - suffix);
    unsigned long n = 0;
    if (positiveNumber(middle, 999999, n)) {
        resource.device = "COM" + std::to_string(n);
    } else if (middle[0] == '/') {
        if (std::any_of(middle.begin(), middle.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            return false;
        resource.device = middle;
    } else {
        return false;
    }
    resource.kind = Resource::Kind::serial;
    resource.host.clear();
    resource.port = 0;
    return true;
}

// An open instrument session: a connected socket or an open serial port, and
// the bytes that arrived after the last line handed out.
struct Stream {
    // Takes ownership of `fd`; copying is deleted so the descriptor is closed once, by the call
    // that matches its kind.
    Stream(int fd, bool socket) : fd(fd), socket(socket) {}
    ~Stream() {
        if (socket)
            ::close(fd);
        else
            closeSerialPort(fd);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    const int fd;
    const bool socket;
    std::mutex io;  // one read or write at a time
    // Bytes received past the last line handed out; the next viRead serves them first and viWrite
    // drops them.
    std::string pending;
    // Caches the last SO_RCVTIMEO so viRead calls setsockopt only when the remaining time changes;
    // -1 means it was never set.
    int receiveTimeoutMs = -1;  // what SO_RCVTIMEO is set to (sockets)
};

struct FindList {
    Session manager = 0;
    std::vector<std::string> names;
    // Starts at 1 because viFindRsrc hands out names[0] itself.
    std::size_t next = 1;
};

struct StreamEntry {
    // Kept so closing the stream alone can also remove it from its manager's set.
    Session manager = 0;
    std::shared_ptr<Stream> stream;
};

struct Registry {
    std::mutex mutex;
    Session nextHandle = 1;
    std::map<Session, std::set<Session>> managers;  // manager -> its sessions and find lists
    std::map<Session, FindList> findLists;
    std::map<Session, StreamEntry> streams;
    // Atomic so viRead and viWrite can read it without taking the registry mutex.
    std::atomic<long long> ioTimeoutMs{2000};

    // A handle not in use (never 0). Called under mutex.
    Session newHandle() {
        // Skips 0 after wraparound and any value still held in any map, so a handle names exactly
        // one object; viClose relies on this when it finds the kind by lookup.
        for (;;) {
            Session h = nextHandle++;
            if (h == 0) continue;
            if (!managers.count(h) && !findLists.count(h) && !streams.count(h)) return h;
        }
    }

    // The copy is taken under the lock, so the caller keeps the stream alive after the lock is
    // gone, even if viClose erases the entry meanwhile.
    std::shared_ptr<Stream> stream(Session session) {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = streams.find(session);
        return found == streams.end() ? nullptr : found->second.stream;
    }
};

// The registry lives while a binding holds it (builtin::hold), so that a
// plug-in's device can still close its sessions from its static destructor,
// and goes with the last holder (a plug-in that is unloaded leaves nothing
// behind). Code that calls the functions without holding it (tests) keeps
// the first one for the life of the process.
HeldInstance<Registry> registries;

Registry& registry() {
    return registries.current();
}

// `buffer` must hold resourceNameSize bytes; longer names are cut to resourceNameSize - 1 and
// always terminated.
void copyName(const std::string& name, char* buffer) {
    const std::size_t n = std::min(name.size(), resourceNameSize - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
}

// The variable is read on each call, so a change is seen by the next viFindRsrc. Empty entries are
// dropped: "ASRL1::INSTR;;ASRL2::INSTR;" yields two names.
std::vector<std::string> configuredResources() {
    std::vector<std::string> names;
    const char* list = std::getenv("OXA_VISA_RESOURCES");
    if (!list) return names;
    const std::string text = list;
    std::size_t start = 0;
    // `<=` lets the text after the last ';' be taken as well.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(start, end - start);
        if (!entry.empty() && entry.size() < resourceNameSize) names.push_back(entry);
        start = end + 1;
    }
    return names;
}

int millisecondsLeft(Clock::time_point deadline) {
    // Rounds up so a deadline 0.3 ms away gives 1 ms and not 0, which callers read as expired; the
    // cap keeps the result in an int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Resolves the host with a numeric service and tries each address in turn, all under one deadline
// of `timeoutMs`, so a slow first address leaves less time for the next.
Status connectSocket(const Resource& resource, std::uint32_t timeoutMs, int& fd) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(resource.port);
    if (getaddrinfo(resource.host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return status::resourceNotFound;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Stays "resource not found" when every address fails without the deadline passing.
    Status result = status::resourceNotFound;
    for (addrinfo* a = found; a; a = a->ai_next) {
        // Non-blocking so connect returns EINPROGRESS instead of waiting past the deadline.
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) continue;
        int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{s, POLLOUT, 0};
            int ready;
            do {
                // Each retry after EINTR recomputes the remaining time, so signals cannot stretch
                // the wait.
                ready = ::poll(&p, 1, millisecondsLeft(deadline));
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                ::close(s);
                result = status::timeout;
                break;  // no time left for another address
            }
            int error = 0;
            socklen_t length = sizeof error;
            // Success needs both writability and SO_ERROR 0; a refused connection or a poll error
            // gives -1 and the next address is tried.
            rc = (ready > 0 && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) ? 0 : -1;
        }
        if (rc == 0) {
            const int on = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // Reads and writes block, each bounded by its time-out.
            const int flags = fcntl(s, F_GETFL);
            // The send limit is fixed here from the time-out now in force: 2000 ms becomes {2, 0},
            // 1500 ms {1, 500000}; a later setIoTimeout does not change it on sockets already
            // open.
            if (flags >= 0) fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
            const long long ms = builtin::ioTimeout().count();
            const timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
            setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            fd = s;
            result = status::success;
            break;
        }
        ::close(s);
    }
    freeaddrinfo(found);
    return result;
}

// A stat failure or a device that is not a character device gives "resource not found" before
// anything is opened.
Status openSerial(const Resource& resource, int& fd) {
    // Only a terminal device is opened: a regular file or anything else named
    // here is refused before it is touched.
    struct stat st {};
    if (stat(serialDevicePath(resource.device).c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return status::resourceNotFound;
    std::error_code error;
    const int port = openSerialPort(resource.device, error);
    // Only EBUSY is told apart, as "resource busy"; every other open failure is "resource not
    // found".
    if (port < 0) return error == std::errc::device_or_resource_busy ? status::resourceBusy : status::resourceNotFound;
    SerialLine line;  // 9600 8N1, no flow control
    // On a configuration failure the port is closed here, since no Stream owns it yet.
    if (!configureSerialLine(port, line, error)) {
        closeSerialPort(port);
        return status::io;
    }
    fd = port;
    return status::success;
}

Status lost(const Stream& stream) {
    return stream.socket ? status::connectionLost : status::io;
}

// Drops what has arrived unread. False when the peer has closed the link.
bool discardInput(Stream& stream) {
    stream.pending.clear();
    if (!stream.socket) {
        discardSerialInput(stream.fd);
        return true;
    }
    char sink[4096];
    for (int i = 0; i < 256; ++i) {
        const ssize_t n = ::recv(stream.fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    return true;
}

// The open stream a read or write of `count` bytes at `buffer` goes to,
// with the count returned cleared; null with `failure` set when there is
// none or the arguments do not hold.
std::shared_ptr<Stream> transferStream(Session session, const void* buffer, Count count, Count* returned,
                                       Status& failure) {
    *returned = 0;
    // A null buffer is allowed only with a count of 0, which viWrite turns into a lone line end.
    if (!buffer && count > 0) {
        failure = status::systemError;
        return nullptr;
    }
    std::shared_ptr<Stream> stream = registry().stream(session);
    if (!stream) failure = status::invalidObject;
    return stream;
}

}  // namespace

// Empty, over-long or NUL-containing texts are refused before the case-insensitive prefix picks
// the form.
bool parseResource(const std::string& text, Resource& resource) {
    if (text.empty() || text.size() > 4096 || text.find('\0') != std::string::npos) return false;
    if (sameNoCase(text, 0, "TCPIP")) return parseSocket(text, resource);
    if (sameNoCase(text, 0, "ASRL")) return parseSerial(text, resource);
    return false;
}

namespace builtin {

std::shared_ptr<void> hold() {
    return registries.hold();  // the last holder's release closes whatever is still open
}

void setIoTimeout(std::chrono::milliseconds timeout) {
    // Applies to viRead and viWrite calls that start later, and to the send limit of sockets
    // connected later.
    registry().ioTimeoutMs = timeout.count();
}

std::chrono::milliseconds ioTimeout() {
    return std::chrono::milliseconds(registry().ioTimeoutMs.load());
}

Status viOpenDefaultRM(Session* resourceManager) {
    if (!resourceManager) return status::systemError;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const Session h = r.newHandle();
    // Creates the manager with an empty set of children.
    r.managers[h];
    *resourceManager = h;
    return status::success;
}

// The outputs are zeroed first, so every failure leaves 0 in them. With three configured names,
// this call returns the first and a count of 3, viFindNext the second and third, then "resource
// not found". A null `findList` skips making a list.
Status viFindRsrc(Session resourceManager, const char* expression, Session* findList, Count* count, char* name) {
    if (count) *count = 0;
    if (findList) *findList = 0;
    if (!expression || !name) return status::systemError;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.managers.count(resourceManager)) return status::invalidObject;
    // The only expression the sessions use: every resource.
    if (std::strcmp(expression, "?*") != 0) return status::invalidExpression;
    std::vector<std::string> names = configuredResources();
    if (names.empty()) return status::resourceNotFound;
    copyName(names.front(), name);
    if (count) *count = static_cast<Count>(names.size());
    if (findList) {
        const Session h = r.newHandle();
        r.findLists[h] = FindList{resourceManager, std::move(names), 1};
        // Recorded under the manager so closing the manager also removes the list.
        r.managers[resourceManager].insert(h);
        *findList = h;
    }
    return status::success;
}

Status viFindNext(Session findList, char* name) {
    if (!name) return status::systemError;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto found = r.findLists.find(findList);
    if (found == r.findLists.end()) return status::invalidObject;
    FindList& list = found->second;
    // An exhausted list stays exhausted; `next` is not advanced.
    if (list.next >= list.names.size()) return status::resourceNotFound;
    copyName(list.names[list.next++], name);
    return status::success;
}

// The access mode is ignored; the open time-out bounds only the TCP connect.
Status viOpen(Session resourceManager, const char* resource, std::uint32_t, std::uint32_t openTimeoutMs,
              Session* session) {
    if (session) *session = 0;
    if (!session) return status::systemError;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // The lock is released before connecting, which may block up to the open time-out, so the
        // manager is checked again afterwards.
        if (!r.managers.count(resourceManager)) return status::invalidObject;
    }
    Resource parsed;
    if (!resource || !parseResource(resource, parsed)) return status::invalidResourceName;
    int fd = -1;
    const Status opened =
        parsed.kind == Resource::Kind::socket ? connectSocket(parsed, openTimeoutMs, fd) : openSerial(parsed, fd);
    if (opened < 0) return opened;
    // From here on the Stream owns the descriptor, so every later return closes it through the
    // destructor.
    auto stream = std::make_shared<Stream>(fd, parsed.kind == Resource::Kind::socket);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto manager = r.managers.find(resourceManager);
    if (manager == r.managers.end()) return status::invalidObject;  // closed meanwhile; the stream closes
    const Session h = r.newHandle();
    r.streams[h] = StreamEntry{resourceManager, std::move(stream)};
    manager->second.insert(h);
    *session = h;
    return status::success;
}

// Tries the handle as a manager, then a find list, then a stream; closing a manager closes all its
// children.
Status viClose(Session object) {
    Registry& r = registry();
    std::vector<std::shared_ptr<Stream>> closing;  // closed after the lock is given up
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto closeStream = [&](Session h) {
            auto found = r.streams.find(h);
            if (found == r.streams.end()) return;
            // Wakes a read still waiting on another thread.
            if (found->second.stream->socket) ::shutdown(found->second.stream->fd, SHUT_RDWR);
            // The shared pointer is moved out, so the descriptor is closed when `closing` is
            // destroyed after the lock is released, or later when a read in progress drops its
            // copy.
            closing.push_back(std::move(found->second.stream));
            r.streams.erase(found);
        };
        if (auto manager = r.managers.find(object); manager != r.managers.end()) {
            for (Session child : manager->second) {
                closeStream(child);
                r.findLists.erase(child);
            }
            r.managers.erase(manager);
        } else if (auto list = r.findLists.find(object); list != r.findLists.end()) {
            // Only if the owner still exists is the handle taken out of its set.
            if (auto owner = r.managers.find(list->second.manager); owner != r.managers.end())
                owner->second.erase(object);
            r.findLists.erase(list);
        } else if (auto entry = r.streams.find(object); entry != r.streams.end()) {
            if (auto owner = r.managers.find(entry->second.manager); owner != r.managers.end())
                owner->second.erase(object);
            closeStream(object);
        } else {
            return status::invalidObject;
        }
    }
    return status::success;
}

// Serves pending bytes first, then receives more until a line end, a full buffer, the deadline or
// a lost link. With pending "OK\nNEXT" and count 10 it returns "OK\n", *returned 3 and
// "termination character", keeping "NEXT".
Status viRead(Session session, unsigned char* buffer, Count count, Count* returned) {
    Count ignored = 0;
    if (!returned) returned = &ignored;
    Status failure = status::success;
    std::shared_ptr<Stream> stream = transferStream(session, buffer, count, returned, failure);
    if (!stream) return failure;
    std::lock_guard<std::mutex> lock(stream->io);
    // One deadline per call, so the total wait is bounded however many chunks arrive.
    const auto deadline = Clock::now() + ioTimeout();
    Count got = 0;
    char chunk[4096];
    for (;;) {
        // What has arrived first: up to and with the line end, at most what fits.
        const std::size_t room = count - got;
        const std::size_t take = std::min(stream->pending.size(), room);
        const std::size_t end = stream->pending.find('\n');
        // `end < take` requires the line end to fit. With count 2 and pending "OK\n", "OK" is
        // returned as "maximum count" and "\n" stays pending.
        if (end != std::string::npos && end < take) {
            std::memcpy(buffer + got, stream->pending.data(), end + 1);
            stream->pending.erase(0, end + 1);
            *returned = got + static_cast<Count>(end + 1);
            return status::terminationCharacter;
        }
        if (take > 0) {
            std::memcpy(buffer + got, stream->pending.data(), take);
            stream->pending.erase(0, take);
            got += static_cast<Count>(take);
        }
        *returned = got;
        // A count of 0 returns here at once without receiving.
        if (got == count) return status::maximumCount;

        const int left = millisecondsLeft(deadline);
        // The bytes copied so far stay in the buffer, counted in *returned.
        if (left == 0) return status::timeout;
        ssize_t n;
        if (stream->socket) {
            // A blocking receive bounded by SO_RCVTIMEO: one call where a
            // poll and a read would be two, on the path every reply takes.
            if (left != stream->receiveTimeoutMs) {
                // The remaining time as a timeval: 1250 ms becomes {1, 250000}.
                const timeval limit{left / 1000, (left % 1000) * 1000};
                setsockopt(stream->fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                stream->receiveTimeoutMs = left;
            }
            n = ::recv(stream->fd, chunk, sizeof chunk, 0);
        } else {
            pollfd p{stream->fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, left);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return lost(*stream);
            if (ready == 0) return status::timeout;
            n = ::read(stream->fd, chunk, sizeof chunk);
        }
        if (n > 0) {
            stream->pending.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        // A receive that times out returns EAGAIN; the loop goes back to the deadline check, which
        // then reports the time-out.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        return lost(*stream);  // closed by the peer, or hung up
    }
}

// "*IDN?" with a count of 5 is sent as "*IDN?\n", six bytes, and *returned is 5.
Status viWrite(Session session, const unsigned char* buffer, Count count, Count* returned) {
    Count ignored = 0;
    if (!returned) returned = &ignored;
    Status failure = status::success;
    std::shared_ptr<Stream> stream = transferStream(session, buffer, count, returned, failure);
    if (!stream) return failure;
    std::lock_guard<std::mutex> lock(stream->io);
    // Serial discards always succeed, so only a socket can end here.
    if (!discardInput(*stream)) return status::connectionLost;

    std::string message(reinterpret_cast<const char*>(buffer), count);
    if (message.empty() || message.back() != '\n') message.push_back('\n');  // END
    const auto deadline = Clock::now() + ioTimeout();
    std::size_t sent = 0;
    // Partial sends continue from `sent` until the whole message, line end included, has gone.
    while (sent < message.size()) {
        const ssize_t n = stream->socket
                              ? ::send(stream->fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL)
                              : ::write(stream->fd, message.data() + sent, message.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A lapsed SO_SNDTIMEO also gives EAGAIN; the poll then waits only the time left, and 0 ms
        // left reports a time-out unless the socket is writable.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{stream->fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, millisecondsLeft(deadline));
            if (ready == 0) return status::timeout;
            if (ready < 0 && errno != EINTR) return lost(*stream);
            continue;
        }
        return lost(*stream);
    }
    *returned = count;
    return status::success;
}

}  // namespace builtin

}  // namespace platform::visa
