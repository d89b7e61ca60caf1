// A VISA library for tests, loaded by a plug-in through OXA_VISA_LIBRARY.
// The test opens the same file (tests/support/visa_double.h), scripts what
// each call returns (status, count or resource count, bytes) and reads a log
// of every call with its arguments. Unscripted calls succeed with plain
// defaults; unscripted reads answer the default reply, or time out when
// there is none.
//
// Like a vendor library, it keeps C++ state that its own teardown destroys
// (at the process end, or when it is unloaded). A VISA call after that is the
// fault a vendor library would crash on: the double says so on standard
// error and aborts. The teardown comes with the first call, or, when
// OXA_VISA_DOUBLE_LAZY names viOpenDefaultRM or viOpen, with the first call
// of that function, as a library that sets up its I/O state only then. When OXA_VISA_DOUBLE_CALLS names a file, every
// call of the log and the teardown ("teardown") are also appended to it, one per line, so that a test reads a whole
// program's calls after it has ended.
//
// Reads can be held (visadouble_hold_reads): an unscripted read is logged and
// then never returns, as a library's read of an instrument that stopped
// mid-reply, with a time-out the library does not keep; or it returns the
// default reply only once the library's teardown has come, as a read that
// stalled past the end (it touches nothing of the state then).
//
// When OXA_VISA_DOUBLE_THREAD names viOpenDefaultRM, viFindRsrc or viOpen, the first call of that function starts a
// thread of the library's own (library_thread.h), as a vendor library starts its I/O or discovery threads there: it
// takes the signal mask of the thread that called, and lives until the library's teardown.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/library_thread.h"

namespace {

using Status = std::int32_t;
using Session = std::uint32_t;
using Count = std::uint32_t;

constexpr Status terminationCharacter = 0x3FFF0005;
constexpr Status resourceNotFound = static_cast<Status>(0xBFFF0011);
constexpr Status timeout = static_cast<Status>(0xBFFF0015);
constexpr std::size_t nameSize = 256;

struct Step {
    Status status = 0;
    long long value = -1;  // -1: the call's default
    std::string bytes;
};

// Appends the line to the file OXA_VISA_DOUBLE_CALLS names, if any. Plain
// system calls: it also serves after the state is gone.
void appendCall(const char* line) {
    const char* file = std::getenv("OXA_VISA_DOUBLE_CALLS");
    if (!file || !*file) return;
    const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = std::string(line) + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// Set when the state below has been destroyed.
std::atomic<bool> tornDown{false};

// The state whose destruction is the library's teardown.
struct IoState {
    ~IoState() {
        tornDown = true;
        appendCall("teardown");
    }
};

// Sets the I/O state up, unless it is made lazily by another function.
void setUpIo(const char* function) {
    const char* lazy = std::getenv("OXA_VISA_DOUBLE_LAZY");
    if (lazy && *lazy && std::strcmp(lazy, function) != 0) return;
    static IoState io;
}

// Starts the library's own thread in the first call of the function
// OXA_VISA_DOUBLE_THREAD names.
void startThread(const char* function) {
    const char* named = std::getenv("OXA_VISA_DOUBLE_THREAD");
    if (!named || std::strcmp(named, function) != 0) return;
    static testsupport::LibraryThread thread("visa double", function);
}

// Plain data, never destroyed: a held read still looks at it while the
// process ends.
std::atomic<bool> readsHeld{false};
std::atomic<bool> heldUntilTeardown{false};

struct State {
    std::mutex mutex;
    std::map<std::string, std::deque<Step>> script;
    std::vector<std::string> log;
    std::vector<std::string> resources;
    std::size_t nextResource = 0;
    bool haveReply = false;
    std::string reply;
    Session nextHandle = 1;
};

State& state() {
    static State s;
    setUpIo("");  // made after s, so torn down before it
    return s;
}

// Every VISA function starts here: a call into the destroyed state ends the
// program, as it would with a vendor library.
State& liveState(const char* function) {
    if (tornDown) {
        const std::string line = std::string(function) + " after teardown";
        appendCall(line.c_str());
        const std::string message = "visa double: " + line + "\n";
        [[maybe_unused]] const ssize_t written = ::write(2, message.data(), message.size());
        std::abort();
    }
    return state();
}

void logCall(State& s, const std::string& entry) {
    s.log.push_back(entry);
    appendCall(entry.c_str());
}

bool next(State& s, const char* function, Step& step) {
    auto& queue = s.script[function];
    if (queue.empty()) return false;
    step = queue.front();
    queue.pop_front();
    return true;
}

// Fills the whole 256-byte name buffer, so that a smaller one shows.
void putName(char* buffer, const std::string& name) {
    std::memset(buffer, 0, nameSize);
    std::memcpy(buffer, name.data(), std::min(name.size(), nameSize));
}

std::string quoted(const char* text) {
    return text ? "\"" + std::string(text) + "\"" : "null";
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) Status viOpenDefaultRM(Session* manager) {
    State& s = liveState("viOpenDefaultRM");
    setUpIo("viOpenDefaultRM");
    startThread("viOpenDefaultRM");
    std::lock_guard<std::mutex> lock(s.mutex);
    Step step;
    next(s, "viOpenDefaultRM", step);
    std::string entry = "viOpenDefaultRM";
    if (step.status >= 0) {
        *manager = s.nextHandle++;
        entry += " = " + std::to_string(*manager);
    }
    logCall(s, entry);
    return step.status;
}

__attribute__((visibility("default"))) Status viFindRsrc(Session manager, const char* expression, Session* findList,
                                                         Count* count, char* name) {
    State& s = liveState("viFindRsrc");
    startThread("viFindRsrc");
    std::lock_guard<std::mutex> lock(s.mutex);
    logCall(s, "viFindRsrc(" + std::to_string(manager) + ", " + quoted(expression) + ")");
    Step step;
    if (next(s, "viFindRsrc", step)) {
        if (step.status < 0) return step.status;
        *findList = s.nextHandle++;
        *count = static_cast<Count>(step.value < 0 ? 1 : step.value);
        putName(name, step.bytes);
        s.nextResource = 0;
        s.resources.clear();
        return step.status;
    }
    if (s.resources.empty()) return resourceNotFound;
    *findList = s.nextHandle++;
    *count = static_cast<Count>(s.resources.size());
    putName(name, s.resources.front());
    s.nextResource = 1;
    return 0;
}

#ifndef OXA_VISA_DOUBLE_WITHOUT_FIND_NEXT
__attribute__((visibility("default"))) Status viFindNext(Session findList, char* name) {
    State& s = liveState("viFindNext");
    std::lock_guard<std::mutex> lock(s.mutex);
    logCall(s, "viFindNext(" + std::to_string(findList) + ")");
    Step step;
    if (next(s, "viFindNext", step)) {
        if (step.status >= 0) putName(name, step.bytes);
        return step.status;
    }
    if (s.nextResource >= s.resources.size()) return resourceNotFound;
    putName(name, s.resources[s.nextResource++]);
    return 0;
}
#endif

__attribute__((visibility("default"))) Status viOpen(Session manager, const char* resource, std::uint32_t mode,
                                                     std::uint32_t openTimeout, Session* session) {
    State& s = liveState("viOpen");
    setUpIo("viOpen");
    startThread("viOpen");
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string entry = "viOpen(" + std::to_string(manager) + ", " + quoted(resource) + ", " + std::to_string(mode) +
                        ", " + std::to_string(openTimeout) + ")";
    Step step;
    next(s, "viOpen", step);
    if (step.status >= 0) {
        *session = s.nextHandle++;
        entry += " = " + std::to_string(*session);
    }
    logCall(s, entry);
    return step.status;
}

__attribute__((visibility("default"))) Status viClose(Session object) {
    State& s = liveState("viClose");
    std::lock_guard<std::mutex> lock(s.mutex);
    logCall(s, "viClose(" + std::to_string(object) + ")");
    Step step;
    next(s, "viClose", step);
    return step.status;
}

__attribute__((visibility("default"))) Status viRead(Session session, unsigned char* buffer, Count count,
                                                     Count* returned) {
    State& s = liveState("viRead");
    std::unique_lock<std::mutex> lock(s.mutex);
    logCall(s, "viRead(" + std::to_string(session) + ", " + std::to_string(count) + ")");
    Step step;
    const bool scripted = next(s, "viRead", step);
    if (!scripted && readsHeld) {
        const std::string reply = s.haveReply ? s.reply : std::string();
        lock.unlock();
        if (!heldUntilTeardown)
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        while (!tornDown) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::size_t n = std::min<std::size_t>(reply.size(), count);
        std::memcpy(buffer, reply.data(), n);
        *returned = static_cast<Count>(n);
        return terminationCharacter;
    }
    if (!scripted) {
        if (!s.haveReply) {
            *returned = 0;
            return timeout;
        }
        step.status = terminationCharacter;
        step.bytes = s.reply;
    }
    const std::size_t n = std::min<std::size_t>(step.bytes.size(), count);
    std::memcpy(buffer, step.bytes.data(), n);
    *returned = static_cast<Count>(step.value < 0 ? n : step.value);
    return step.status;
}

__attribute__((visibility("default"))) Status viWrite(Session session, const unsigned char* buffer, Count count,
                                                      Count* returned) {
    State& s = liveState("viWrite");
    std::lock_guard<std::mutex> lock(s.mutex);
    logCall(s, "viWrite(" + std::to_string(session) + ", \"" +
                   std::string(reinterpret_cast<const char*>(buffer), count) + "\")");
    Step step;
    next(s, "viWrite", step);
    *returned = static_cast<Count>(step.value < 0 ? count : step.value);
    return step.status;
}

// The test's side.

__attribute__((visibility("default"))) void visadouble_reset() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script.clear();
    s.log.clear();
    s.resources.clear();
    s.nextResource = 0;
    s.haveReply = false;
    s.reply.clear();
    s.nextHandle = 1;
}

__attribute__((visibility("default"))) void visadouble_script(const char* function, Status status, long long value,
                                                              const char* bytes, std::size_t size) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script[function].push_back(Step{status, value, std::string(bytes ? bytes : "", size)});
}

__attribute__((visibility("default"))) void visadouble_add_resource(const char* name) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.resources.push_back(name);
}

__attribute__((visibility("default"))) void visadouble_set_reply(const char* bytes, std::size_t size) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.haveReply = true;
    s.reply.assign(bytes, size);
}

__attribute__((visibility("default"))) void visadouble_hold_reads(int untilTeardown) {
    heldUntilTeardown = untilTeardown != 0;
    readsHeld = true;
}

__attribute__((visibility("default"))) std::size_t visadouble_log_size() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.log.size();
}

// Copies entry i (NUL-terminated, cut to `size`); returns its full length.
__attribute__((visibility("default"))) std::size_t visadouble_log_entry(std::size_t i, char* out, std::size_t size) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (i >= s.log.size()) return 0;
    const std::string& entry = s.log[i];
    if (out && size > 0) {
        const std::size_t n = std::min(entry.size(), size - 1);
        std::memcpy(out, entry.data(), n);
        out[n] = '\0';
    }
    return entry.size();
}

__attribute__((visibility("default"))) void visadouble_clear_log() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
}
}
