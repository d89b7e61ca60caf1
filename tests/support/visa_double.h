#pragma once
// The test's side of the test double VISA library (visa_double.cpp): the
// plug-in or session layer under test loads the file through
// OXA_VISA_LIBRARY, the test opens the same file and scripts it.
//
//   setenv("OXA_VISA_LIBRARY", OXA_VISA_DOUBLE, 1);
//   oxtest::VisaDouble visa(OXA_VISA_DOUBLE);
//   visa.addResource("TCPIP::bench::5025::SOCKET");
//   visa.read(0x3FFF0005, "0,\"No error\"\n");
//   ... drive the code under test ...
//   EXPECT_EQ(visa.log(), (std::vector<std::string>{"viOpenDefaultRM = 1", ...}));
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"

namespace oxtest {

class VisaDouble {
public:
    static constexpr std::int32_t term = 0x3FFF0005;      // a read that ended after the line end
    static constexpr std::int32_t maxCount = 0x3FFF0006;  // a read that filled the buffer

    // Loads the double and resets it; throws std::runtime_error when it fails.
    explicit VisaDouble(const std::string& file);

    void reset();
    // The next call of `function` returns `status`; `value` is the count it
    // reports (viRead, viWrite, viFindRsrc's resource count; -1: the default)
    // and `bytes` what it writes (viRead's data, the resource name).
    void script(const std::string& function, std::int32_t status, long long value = -1, const std::string& bytes = "");
    // The next read: `bytes` with `status` (count = bytes written).
    void read(std::int32_t status, const std::string& bytes) { script("viRead", status, -1, bytes); }
    // Unscripted finds list these resources, in order.
    void addResource(const std::string& name);
    // Unscripted reads answer this (with the line-end status) instead of
    // timing out.
    void setReply(const std::string& bytes);
    // From now on an unscripted read is logged and never returns; with
    // `untilTeardown`, it returns the default reply once the library's
    // teardown has come (a read that stalled past the end).
    void holdReads(bool untilTeardown = false);

    // Every call so far: "viOpen(1, \"name\", 0, 1000) = 3", "viRead(3, 1024)",
    // "viWrite(3, \"*IDN?\n\")", "viClose(3)" ... (" = h": the handle made).
    std::vector<std::string> log();
    void clearLog();

private:
    platform::DynamicLibrary library_;
    void (*reset_)() = nullptr;
    void (*script_)(const char*, std::int32_t, long long, const char*, std::size_t) = nullptr;
    void (*addResource_)(const char*) = nullptr;
    void (*setReply_)(const char*, std::size_t) = nullptr;
    void (*holdReads_)(int) = nullptr;
    std::size_t (*logSize_)() = nullptr;
    std::size_t (*logEntry_)(std::size_t, char*, std::size_t) = nullptr;
    void (*clearLog_)() = nullptr;
};

}  // namespace oxtest
