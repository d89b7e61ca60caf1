#pragma once
// What the photometer tests share: callbacks that collect what they get, and
// a bounded wait for calls that may block. The default limits are for what
// must come, patient; a test where silence is meant gives a short one.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "include/oxphotometer.h"
#include "tests/support/patience.h"
#include "tests/support/pty_peer.h"

namespace photometertest {

// Collects callback calls (record copies and flags); pass it as userData.
class CallbackLog {
public:
    static void callback(Measurement* record, int flag, void* userData) {
        auto* log = static_cast<CallbackLog*>(userData);
        std::lock_guard<std::mutex> lock(log->mutex_);
        log->records_.push_back(*record);
        log->flags_.push_back(flag);
        log->changed_.notify_all();
    }

    // Waits until at least `count` calls came; false after `limit`.
    bool waitFor(size_t count, std::chrono::milliseconds limit = oxtest::patientWait) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return flags_.size() >= count; });
    }
    std::vector<int> flags() {
        std::lock_guard<std::mutex> lock(mutex_);
        return flags_;
    }
    std::vector<Measurement> records() {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Measurement> records_;
    std::vector<int> flags_;
};

// Runs `call` on a thread of its own; the future is checked with finishes().
template <class F>
auto started(F call) {
    return std::async(std::launch::async, std::move(call));
}

template <class T>
bool finishes(std::future<T>& call, std::chrono::milliseconds limit = oxtest::patientWait) {
    return call.wait_for(limit) == std::future_status::ready;
}

// Sends `bytes` again and again until `call` finishes: a caller that has not
// begun to wait yet misses what was stored before (on a loaded machine its
// thread may start late). False when it did not finish within `limit`.
template <class T>
bool feedUntilDone(testsupport::PtyPeer& peer, const std::string& bytes, std::future<T>& call,
                   std::chrono::milliseconds limit = oxtest::patientWait) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        peer.send(bytes);
        if (finishes(call, std::chrono::milliseconds(100))) return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// A recognisable EEPROM image.
inline std::array<std::uint8_t, 512> pattern(std::uint8_t seed) {
    std::array<std::uint8_t, 512> image;
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(seed + i * 13);
    return image;
}

inline size_t countLines(const std::string& text, const std::string& containing) {
    size_t n = 0, at = 0;
    while ((at = text.find(containing, at)) != std::string::npos) {
        ++n;
        at += containing.size();
    }
    return n;
}

}  // namespace photometertest
