// A D2XX library of our own for the tests: the FT_* functions the fast
// photometer's USB device calls, each device bridged to a pseudo-terminal so
// that the real device code runs end to end against a peer. Its devices come
// from the environment variable OXA_FAKE_FTD2XX_DEVICES, read at each
// FT_OpenEx: entries "serial|description|path" separated by ';'.
//
// Control functions (found with dlsym, declared in ../fake_ftd2xx.h) make a
// function fail with a given status, cap what FT_Write takes, and record
// every call with its arguments and the time it was made; host programs
// arm a stall with two more (see OXA_FAKE_FTD2XX_STALL below). Every
// function is safe to call from any thread.
//
// Like a vendor library it keeps static state, made on its first call and
// destroyed at exit or when it is unloaded (it is built to really unload).
// A call after that is its caller's fault: it is logged and aborts, rather
// than working by chance. When OXA_FAKE_FTD2XX_LOG names a file, every call
// and the teardown ("teardown") are also appended to it, for a test that
// looks at a host process after it ended.
//
// When OXA_FAKE_FTD2XX_THREAD names FT_OpenEx, its first call starts a thread
// of the library's own (../library_thread.h), as a vendor library starts its
// USB threads there: it takes the signal mask of the thread that called, and
// lives until the library's teardown.
//
// For tests of a host's end at an exact moment of a call:
// OXA_FAKE_FTD2XX_RAISE names a function whose first call raises SIGTERM on
// the calling thread as it starts (it says so on standard error first); a
// thread that blocks SIGTERM then gets it when it unblocks it.
// OXA_FAKE_FTD2XX_SLOW_READS gives a number of microseconds that every
// FT_GetStatus and FT_Read takes at least, as a real library's reads may:
// the reader is then inside the library most of the time.
// OXA_FAKE_FTD2XX_STALL names a function (one that works on an open device,
// not FT_OpenEx or FT_Close) whose next call, once fake_ftd2xx_arm_stall
// has armed it, stalls as a stuck USB transfer would: it says so on
// standard error, then waits until the library's teardown has come (at most
// 10 s), and only then does its work and returns. An end that waits for the
// calls under way gives up on it; the call itself is left inside, and comes
// back after the teardown.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/ftd2xx.h"
#include "platform/serial_port.h"
#include "tests/support/library_thread.h"

namespace d2xx = platform::d2xx;
using d2xx::Dword;
using d2xx::Status;
using d2xx::Ulong;

namespace {

constexpr Status invalidHandle = 1;
constexpr Status deviceNotFound = 2;
constexpr Status ioError = 4;
constexpr Status invalidParameter = 6;
constexpr Status notSupported = 17;

struct Device {
    int fd = -1;
    Ulong readTimeoutMs = 0;
    Ulong writeTimeoutMs = 0;
};

// Appends a line to the file OXA_FAKE_FTD2XX_LOG names, if any.
void logLine(const std::string& line) {
    const char* path = getenv("OXA_FAKE_FTD2XX_LOG");
    if (!path || !*path) return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

std::atomic<bool> stateGone{false};

// The stall that OXA_FAKE_FTD2XX_STALL names (see stallIn).
enum class Stall { off, armed, begun };
std::atomic<Stall> stall{Stall::off};

void lockForFork();
void unlockAfterFork();

struct State {
    // A fork waits for a call that is changing the state, as a fork-safe
    // library makes it: a forked child's copy, which its exit tears down,
    // is whole. The handlers go when the library is unloaded.
    State() { pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        // A stalled call recorded itself before it began to stall, and the
        // end gave up waiting for it: its record comes before the teardown
        // all the same.
        (void)stall.load(std::memory_order_acquire);
        stateGone = true;
        logLine("teardown");
    }

    std::mutex mutex;
    std::set<Device*> devices;  // the open handles
    std::vector<std::string> calls;
    std::vector<std::int64_t> callTimes;  // steady clock, nanoseconds since its epoch
    std::unordered_map<std::string, Status> failures;
    // Functions that work a number of calls more, then fail with a status.
    std::unordered_map<std::string, std::pair<unsigned, Status>> delayedFailures;
    Dword writeCap = 0;
};

State& state() {
    static State s;
    return s;
}

void lockForFork() {
    if (!stateGone) state().mutex.lock();
}

void unlockAfterFork() {
    if (!stateGone) state().mutex.unlock();
}

// Raises SIGTERM on the calling thread in the first call of the function
// OXA_FAKE_FTD2XX_RAISE names.
void raiseIn(const char* function) {
    static const char* const named = getenv("OXA_FAKE_FTD2XX_RAISE");
    static std::atomic<bool> raised{false};
    if (!named || std::strcmp(named, function) != 0 || raised.exchange(true)) return;
    const std::string line = std::string("fake D2XX library: SIGTERM raised in ") + function + "\n";
    // In one piece, unbuffered: the handler may end the process at once.
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) return;
    raise(SIGTERM);
}

// Stalls the armed call of the function OXA_FAKE_FTD2XX_STALL names until
// the teardown (at most 10 s). It holds no lock of the library's meanwhile.
void stallIn(const char* function) {
    static const char* const named = getenv("OXA_FAKE_FTD2XX_STALL");
    if (!named || std::strcmp(named, function) != 0) return;
    Stall armed = Stall::armed;
    if (!stall.compare_exchange_strong(armed, Stall::begun)) return;
    const std::string line = std::string("fake D2XX library: ") + function + " stalls\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) return;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stateGone && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The status injected for a call (0: go on); records it.
Status recorded(const std::string& call, const char* function) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.calls.size() < 200000) {
        s.calls.push_back(call);
        s.callTimes.push_back(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    auto it = s.failures.find(function);
    if (it != s.failures.end()) return it->second;
    auto delayed = s.delayedFailures.find(function);
    if (delayed == s.delayedFailures.end()) return 0;
    if (delayed->second.first > 0) {
        --delayed->second.first;
        return 0;
    }
    return delayed->second.second;
}

// Records the call; returns the status injected for it (0: go on).
Status enter(const std::string& call, const char* function) {
    if (stateGone) {
        logLine(call + " after teardown");
        std::fprintf(stderr, "fake D2XX library: %s after its teardown\n", call.c_str());
        std::abort();
    }
    raiseIn(function);
    logLine(call);
    const Status injected = recorded(call, function);
    stallIn(function);
    return injected;
}

// Starts the library's own thread in the first call of the function
// OXA_FAKE_FTD2XX_THREAD names.
void startThread(const char* function) {
    const char* named = getenv("OXA_FAKE_FTD2XX_THREAD");
    if (!named || std::strcmp(named, function) != 0) return;
    static testsupport::LibraryThread thread("fake D2XX library", function);
}

Device* live(void* handle) {
    // A call that was inside at the teardown (a stalled one) finds its
    // device as it was: the teardown frees none.
    if (stateGone) return static_cast<Device*>(handle);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* device = static_cast<Device*>(handle);
    return s.devices.count(device) ? device : nullptr;
}

std::string text(const char* s) {
    return s ? s : "(null)";
}

// The pty path of the device named `id` (its serial number or description).
bool findDevice(const std::string& id, Dword flags, std::string& path) {
    const char* list = getenv("OXA_FAKE_FTD2XX_DEVICES");
    if (!list) return false;
    std::string all = list;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        const std::string entry = all.substr(start, end - start);
        const size_t a = entry.find('|');
        const size_t b = a == std::string::npos ? a : entry.find('|', a + 1);
        if (b != std::string::npos) {
            const std::string serial = entry.substr(0, a);
            const std::string description = entry.substr(a + 1, b - a - 1);
            if ((flags == d2xx::openBySerialNumber && serial == id) ||
                (flags == d2xx::openByDescription && description == id)) {
                path = entry.substr(b + 1);
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

#define FAKE_API extern "C" __attribute__((visibility("default")))

FAKE_API Status FT_OpenEx(void* arg, Dword flags, void** handle) {
    const std::string id = text(static_cast<const char*>(arg));
    if (Status injected = enter("FT_OpenEx " + id + " " + std::to_string(flags), "FT_OpenEx")) return injected;
    startThread("FT_OpenEx");
    if (!handle) return invalidParameter;
    std::string path;
    if ((flags != d2xx::openBySerialNumber && flags != d2xx::openByDescription) || !findDevice(id, flags, path))
        return deviceNotFound;
    std::error_code error;
    const int fd = platform::openSerialPort(path, error);
    if (fd < 0) return deviceNotFound;
    auto* device = new Device;
    device->fd = fd;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.devices.insert(device);
    *handle = device;
    return 0;
}

FAKE_API Status FT_Close(void* handle) {
    if (Status injected = enter("FT_Close", "FT_Close")) return injected;
    State& s = state();
    Device* device;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        device = static_cast<Device*>(handle);
        if (!s.devices.erase(device)) return invalidHandle;
    }
    platform::closeSerialPort(device->fd);
    delete device;
    return 0;
}

FAKE_API Status FT_SetBaudRate(void* handle, Ulong baud) {
    if (Status injected = enter("FT_SetBaudRate " + std::to_string(baud), "FT_SetBaudRate")) return injected;
    Device* device = live(handle);
    if (!device) return invalidHandle;
    std::error_code error;
    return platform::setSerialBaudRate(device->fd, baud, error) ? 0 : 7;  // invalid baud rate
}

FAKE_API Status FT_SetDataCharacteristics(void* handle, d2xx::Uchar bits, d2xx::Uchar stop, d2xx::Uchar parity) {
    if (Status injected = enter("FT_SetDataCharacteristics " + std::to_string(bits) + " " + std::to_string(stop) + " " +
                                    std::to_string(parity),
                                "FT_SetDataCharacteristics"))
        return injected;
    return live(handle) ? 0 : invalidHandle;
}

FAKE_API Status FT_SetTimeouts(void* handle, Ulong readMs, Ulong writeMs) {
    if (Status injected =
            enter("FT_SetTimeouts " + std::to_string(readMs) + " " + std::to_string(writeMs), "FT_SetTimeouts"))
        return injected;
    Device* device = live(handle);
    if (!device) return invalidHandle;
    device->readTimeoutMs = readMs;
    device->writeTimeoutMs = writeMs;
    return 0;
}

FAKE_API Status FT_SetUSBParameters(void* handle, Ulong in, Ulong out) {
    if (Status injected =
            enter("FT_SetUSBParameters " + std::to_string(in) + " " + std::to_string(out), "FT_SetUSBParameters"))
        return injected;
    return live(handle) ? 0 : invalidHandle;
}

FAKE_API Status FT_StopInTask(void* handle) {
    if (Status injected = enter("FT_StopInTask", "FT_StopInTask")) return injected;
    return live(handle) ? 0 : invalidHandle;
}

FAKE_API Status FT_RestartInTask(void* handle) {
    if (Status injected = enter("FT_RestartInTask", "FT_RestartInTask")) return injected;
    return live(handle) ? 0 : invalidHandle;
}

FAKE_API Status FT_Purge(void* handle, Ulong mask) {
    if (Status injected = enter("FT_Purge " + std::to_string(mask), "FT_Purge")) return injected;
    Device* device = live(handle);
    if (!device) return invalidHandle;
    std::error_code error;
    return platform::purgeSerialPort(device->fd, error) ? 0 : ioError;
}

// Takes as long as OXA_FAKE_FTD2XX_SLOW_READS says, if it does.
void readSlowly() {
    static const long microseconds = [] {
        const char* value = getenv("OXA_FAKE_FTD2XX_SLOW_READS");
        return value ? std::atol(value) : 0L;
    }();
    if (microseconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

FAKE_API Status FT_GetStatus(void* handle, Dword* receive, Dword* transmit, Dword* events) {
    if (Status injected = enter("FT_GetStatus", "FT_GetStatus")) return injected;
    readSlowly();
    Device* device = live(handle);
    if (!device) return invalidHandle;
    std::error_code error;
    const long waiting = platform::serialBytesWaiting(device->fd, error);
    if (waiting < 0) return ioError;
    if (receive) *receive = static_cast<Dword>(waiting);
    if (transmit) *transmit = 0;
    if (events) *events = 0;
    return 0;
}

FAKE_API Status FT_Read(void* handle, void* buffer, Dword size, Dword* got) {
    if (Status injected = enter("FT_Read " + std::to_string(size), "FT_Read")) return injected;
    readSlowly();
    Device* device = live(handle);
    if (!device) return invalidHandle;
    if (got) *got = 0;
    std::error_code error;
    long n;
    if (device->readTimeoutMs > 0) {
        n = platform::readSerialPort(device->fd, buffer, size, static_cast<int>(device->readTimeoutMs), error);
    } else {
        // No time-out: wait for the full count, however long it takes.
        n = 0;
        while (static_cast<Dword>(n) < size) {
            const long more =
                platform::readSerialPort(device->fd, static_cast<char*>(buffer) + n, size - n, 1000, error);
            if (more < 0) {
                n = -1;
                break;
            }
            n += more;
        }
    }
    if (n < 0) return ioError;
    if (got) *got = static_cast<Dword>(n);
    return 0;
}

FAKE_API Status FT_Write(void* handle, void* buffer, Dword size, Dword* written) {
    Dword cap;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        cap = s.writeCap;
    }
    if (Status injected = enter("FT_Write " + std::to_string(size), "FT_Write")) return injected;
    Device* device = live(handle);
    if (!device) return invalidHandle;
    if (written) *written = 0;
    const Dword take = cap > 0 ? std::min(cap, size) : size;
    std::error_code error;
    const long n = platform::writeSerialPort(device->fd, buffer, take, static_cast<int>(device->writeTimeoutMs), error);
    if (n < 0) return ioError;
    if (written) *written = static_cast<Dword>(n);
    return 0;
}

FAKE_API Status FT_SetDtr(void* handle) {
    if (Status injected = enter("FT_SetDtr", "FT_SetDtr")) return injected;
    return live(handle) ? 0 : invalidHandle;
}

FAKE_API Status FT_ClrDtr(void* handle) {
    if (Status injected = enter("FT_ClrDtr", "FT_ClrDtr")) return injected;
    return live(handle) ? 0 : invalidHandle;
}

// Present only so that binding completes.
FAKE_API Status FT_ListDevices(void*, void*, Dword) {
    enter("FT_ListDevices", "FT_ListDevices");
    return notSupported;
}

FAKE_API Status FT_GetLibraryVersion(Dword* version) {
    enter("FT_GetLibraryVersion", "FT_GetLibraryVersion");
    if (version) *version = 0x00010000;
    return 0;
}

FAKE_API Status FT_GetDriverVersion(void*, Dword* version) {
    enter("FT_GetDriverVersion", "FT_GetDriverVersion");
    if (version) *version = 0x00010000;
    return 0;
}

FAKE_API Status FT_GetComPortNumber(void*, d2xx::Long* number) {
    enter("FT_GetComPortNumber", "FT_GetComPortNumber");
    if (number) *number = -1;
    return 0;
}

// ---- control ---------------------------------------------------------------

// Every later call of `function` returns `status` and does nothing else;
// status 0 lets it work again.
FAKE_API void fake_ftd2xx_set_status(const char* function, unsigned status) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (status == 0)
        s.failures.erase(text(function));
    else
        s.failures[text(function)] = status;
}

// `function` works `calls` more times, then every later call returns
// `status` and does nothing else (status 0: no such failure any more).
FAKE_API void fake_ftd2xx_fail_after(const char* function, unsigned calls, unsigned status) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (status == 0)
        s.delayedFailures.erase(text(function));
    else
        s.delayedFailures[text(function)] = {calls, status};
}

// FT_Write takes at most `bytes` per call (0: all).
FAKE_API void fake_ftd2xx_cap_write(unsigned bytes) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.writeCap = bytes;
}

// The calls so far, one line each ("FT_SetTimeouts 0 100"). Copies up to
// `size` bytes with a NUL; returns the size the whole text needs.
FAKE_API int fake_ftd2xx_calls(char* buffer, int size) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string all;
    for (const auto& call : s.calls) all += call + "\n";
    if (buffer && size > 0) {
        const size_t n = std::min(all.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, all.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(all.size() + 1);
}

// When each call was made (steady clock, nanoseconds since its epoch), in
// the order of fake_ftd2xx_calls. Copies up to `size` of them; returns how
// many there are.
FAKE_API int fake_ftd2xx_call_times(std::int64_t* times, int size) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (times && size > 0)
        std::copy_n(s.callTimes.begin(), std::min(s.callTimes.size(), static_cast<size_t>(size)), times);
    return static_cast<int>(s.callTimes.size());
}

// Arms the stall of the function OXA_FAKE_FTD2XX_STALL names: its next call
// stalls.
FAKE_API void fake_ftd2xx_arm_stall() {
    Stall off = Stall::off;
    stall.compare_exchange_strong(off, Stall::armed);
}

// 1 once the armed call has begun to stall (it may be back by now), else 0.
FAKE_API int fake_ftd2xx_stalling() {
    return stall.load() == Stall::begun ? 1 : 0;
}

// Forgets the calls, the injected statuses (delayed ones too) and the write cap.
FAKE_API void fake_ftd2xx_reset() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
    s.callTimes.clear();
    s.failures.clear();
    s.delayedFailures.clear();
    s.writeCap = 0;
}

// Handles still open.
FAKE_API int fake_ftd2xx_open_handles() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.devices.size());
}
