#pragma once
// One value handed from the API thread to waiting callers. Each store counts
// as a generation; a wait ends only on a store newer than the generation the
// caller saw last and that no other waiter took, so a spurious wake-up never
// returns an old value, a value stored between two waits of one caller is
// not missed, and a store that happened before a wait began can still end it
// when the caller took the generation earlier. A store wakes one waiter.
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <chrono>
#include <cstdint>

namespace corvane {

template <class T>
class SyncSlot {
public:
    enum class Wait { stored, closed, timedOut };

    void store(const T& value) {
        {
            boost::lock_guard<boost::mutex> lock(mutex_);
            value_ = value;
            ++generation_;
        }
        changed_.notify_one();
    }

    // The generation of the last store; pass it to waitNext.
    std::uint64_t generation() const {
        boost::lock_guard<boost::mutex> lock(mutex_);
        return generation_;
    }

    // Waits for a store newer than `after` (and than any other waiter took),
    // copies it to `out` and moves `after` to it. Without a limit it waits
    // until a store or close().
    Wait waitNext(std::uint64_t& after, T& out, std::chrono::milliseconds limit = std::chrono::milliseconds::max()) {
        boost::unique_lock<boost::mutex> lock(mutex_);
        auto ready = [&] { return closed_ || generation_ > std::max(after, taken_); };
        if (limit == std::chrono::milliseconds::max()) {
            changed_.wait(lock, ready);
        } else if (!changed_.wait_for(lock, boost::chrono::milliseconds(limit.count()), ready)) {
            return Wait::timedOut;
        }
        if (closed_) return Wait::closed;
        taken_ = after = generation_;
        out = value_;
        return Wait::stored;
    }

    // Ends every wait, present and future, with Wait::closed.
    void close() {
        {
            boost::lock_guard<boost::mutex> lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

private:
    mutable boost::mutex mutex_;
    boost::condition_variable changed_;
    T value_{};
    std::uint64_t generation_ = 0;
    std::uint64_t taken_ = 0;
    bool closed_ = false;
};

}  // namespace corvane
