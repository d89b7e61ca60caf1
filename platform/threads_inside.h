#pragma once
// The threads inside a stretch of code (a host's call through the plug-in's
// door, a call into a vendor library), each in a slot of its own. An end
// waits for the other threads to leave, and knows whether its own thread is
// inside: a signal handler's exit that interrupted it there will never let
// it come back. Plain atomics and never destroyed: calls and the end use
// them in whatever order the process goes. Not in thread-local storage,
// which an end would make anew on the thread that ends the process.
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>

namespace platform {

class ThreadsInside {
public:
    ThreadsInside() = default;
    ThreadsInside(const ThreadsInside&) = delete;
    ThreadsInside& operator=(const ThreadsInside&) = delete;

    // Counts the calling thread in: the slot to give leave().
    int enter() noexcept;
    void leave(int slot) noexcept;

    // Whether a thread other than the calling one is inside.
    bool othersInside() const noexcept;
    // Whether the calling thread is inside.
    bool selfInside() const noexcept;
    // Waits until no other thread is inside, at most `limit` (without one,
    // as long as they take): true when none is left.
    bool awaitOthers(std::optional<std::chrono::milliseconds> limit) const;

private:
    static constexpr int slots = 64;
    std::atomic<std::thread::id> threads_[slots];
    // Threads inside that found every slot taken: always waited for.
    std::atomic<int> unrecorded_{0};
};

static_assert(std::is_trivially_destructible_v<ThreadsInside>, "the end may use it after every exit-time destructor");

}  // namespace platform
