#pragma once
// Drives the fake D2XX library (fake_ftd2xx/) from a test: makes it the
// library the USB device binds (OXA_FTD2XX_LIBRARY), names its devices
// (OXA_FAKE_FTD2XX_DEVICES), and reaches its control functions. The library
// is loaded once per process by whoever binds it first; loading it here as
// well gives the same copy and state.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"

namespace testsupport {

class FakeD2xx {
public:
    explicit FakeD2xx(const std::string& libraryPath) {
        setenv("OXA_FTD2XX_LIBRARY", libraryPath.c_str(), 1);
        if (!library_.open(libraryPath)) throw std::runtime_error(library_.lastError());
        setStatus_ = library_.function<void (*)(const char*, unsigned)>("fake_ftd2xx_set_status");
        capWrite_ = library_.function<void (*)(unsigned)>("fake_ftd2xx_cap_write");
        failAfter_ = library_.function<void (*)(const char*, unsigned, unsigned)>("fake_ftd2xx_fail_after");
        calls_ = library_.function<int (*)(char*, int)>("fake_ftd2xx_calls");
        callTimes_ = library_.function<int (*)(std::int64_t*, int)>("fake_ftd2xx_call_times");
        reset_ = library_.function<void (*)()>("fake_ftd2xx_reset");
        openHandles_ = library_.function<int (*)()>("fake_ftd2xx_open_handles");
        if (!setStatus_ || !failAfter_ || !capWrite_ || !calls_ || !callTimes_ || !reset_ || !openHandles_)
            throw std::runtime_error("not the fake D2XX library: " + libraryPath);
        reset_();
    }
    ~FakeD2xx() {
        unsetenv("OXA_FAKE_FTD2XX_DEVICES");
        // Stays loaded: the device's binding holds it for the whole process.
        library_.release();
    }

    // The devices FT_OpenEx finds: serial number, description, pty path.
    struct Device {
        std::string serialNumber, description, path;
    };
    void setDevices(const std::vector<Device>& devices) {
        std::string list;
        for (const auto& d : devices) {
            if (!list.empty()) list += ";";
            list += d.serialNumber + "|" + d.description + "|" + d.path;
        }
        setenv("OXA_FAKE_FTD2XX_DEVICES", list.c_str(), 1);
    }

    // Every later call of `function` fails with `status` (0: works again).
    void setStatus(const std::string& function, unsigned status) { setStatus_(function.c_str(), status); }
    // `function` works `calls` more times, then fails with `status` (0: no
    // such failure any more).
    void failAfter(const std::string& function, unsigned calls, unsigned status) {
        failAfter_(function.c_str(), calls, status);
    }
    // FT_Write takes at most `bytes` per call (0: all).
    void capWrite(unsigned bytes) { capWrite_(bytes); }
    // Calls so far, "FT_SetTimeouts 0 100" style.
    std::vector<std::string> calls() const {
        std::string text(static_cast<size_t>(calls_(nullptr, 0)), '\0');
        calls_(&text[0], static_cast<int>(text.size()));
        std::vector<std::string> lines;
        std::istringstream in(text.c_str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // When each of calls() was made, in their order, as the caller made them:
    // the time between two writes is the caller's own, however late the peer
    // reads them. At least as many as calls() returned just before.
    std::vector<std::chrono::steady_clock::time_point> callTimes() const {
        std::vector<std::int64_t> nanoseconds(static_cast<size_t>(callTimes_(nullptr, 0)));
        callTimes_(nanoseconds.data(), static_cast<int>(nanoseconds.size()));
        std::vector<std::chrono::steady_clock::time_point> times;
        for (std::int64_t ns : nanoseconds)
            times.emplace_back(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(ns)));
        return times;
    }
    // The calls without the FT_GetStatus polls the reader makes while idle.
    std::vector<std::string> callsWithoutPolls() const {
        std::vector<std::string> lines;
        for (auto& line : calls())
            if (line != "FT_GetStatus") lines.push_back(line);
        return lines;
    }
    void reset() { reset_(); }
    int openHandles() const { return openHandles_(); }

    // The calls a fake in another process appended to the file named by its
    // OXA_FAKE_FTD2XX_LOG, "teardown" included, without the reader's polls
    // and reads.
    static std::vector<std::string> loggedCallsWithoutPolls(const std::string& logFile) {
        std::vector<std::string> lines;
        std::ifstream in(logFile);
        for (std::string line; std::getline(in, line);)
            if (line != "FT_GetStatus" && line.rfind("FT_Read ", 0) != 0) lines.push_back(line);
        return lines;
    }

private:
    platform::DynamicLibrary library_;
    void (*setStatus_)(const char*, unsigned) = nullptr;
    void (*failAfter_)(const char*, unsigned, unsigned) = nullptr;
    void (*capWrite_)(unsigned) = nullptr;
    int (*calls_)(char*, int) = nullptr;
    int (*callTimes_)(std::int64_t*, int) = nullptr;
    void (*reset_)() = nullptr;
    int (*openHandles_)() = nullptr;
};

}  // namespace testsupport
