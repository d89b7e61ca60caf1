#pragma once
// A test and the host program it runs tell each other that a moment has
// come through empty files in the host's working directory: the host waits
// for the test's go-ahead once the test has seen what it needs (a command at
// the simulated instrument), or tells the test that it has reached a step
// (a forked child has ended) and waits while the test looks.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace hostendings {

// The patient limit for a moment that must come.
inline constexpr std::chrono::seconds patientLimit{20};

// Makes the empty file `path`; false when it could not be made.
inline bool touchFile(const std::string& path) {
    return static_cast<bool>(std::ofstream(path));
}

inline bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Waits until `condition` holds; false after `limit`, or as soon as `giveUp`
// holds (the other side has ended without it).
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = patientLimit,
                      const std::function<bool()>& giveUp = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if ((giveUp && giveUp()) || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Waits until the file `path` exists; false after `limit`, or once `giveUp`.
inline bool awaitFile(const std::string& path, std::chrono::milliseconds limit = patientLimit,
                      const std::function<bool()>& giveUp = {}) {
    return waitUntil([&] { return fileExists(path); }, limit, giveUp);
}

}  // namespace hostendings
