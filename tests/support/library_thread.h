#pragma once
// A thread that a test double of a vendor library starts inside one of its
// calls, as a vendor library starts its I/O or discovery threads there: it
// takes the signal mask of the thread that called, and does nothing but
// wait for the library's teardown. The double holds it in a static of its
// own, whose destruction (at unloading or the process end) ends and joins
// it. Says on standard error "<library>: thread started in <function>", so
// that a test sees the thread was there.
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class LibraryThread {
public:
    LibraryThread(const char* library, const char* function) {
        std::string message = std::string(library) + ": thread started in " + function + "\n";
        try {
            thread_ = std::thread([this] { waitForTeardown(); });
        } catch (...) {
            // A double that cannot play its part ends the test loudly.
            message = std::string(library) + ": cannot start its thread\n";
            say(message);
            std::abort();
        }
        say(message);
    }
    ~LibraryThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    LibraryThread(const LibraryThread&) = delete;
    LibraryThread& operator=(const LibraryThread&) = delete;

private:
    void waitForTeardown() noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stop_; });
    }
    static void say(const std::string& message) {
        [[maybe_unused]] const ssize_t written = ::write(2, message.data(), message.size());
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace testsupport
