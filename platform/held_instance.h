#pragma once
// One object of T shared by its holders: made by the first, destroyed with
// the last. For state that threads and static destructors use until the
// process or plug-in ends: kept in an instance of this class at namespace
// scope, which is plain data (constant-initialised, never destroyed), so it
// serves in whatever order the end runs the exit-time destructors.
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace platform {

template <class T>
class HeldInstance {
public:
    constexpr HeldInstance() = default;
    HeldInstance(const HeldInstance&) = delete;
    HeldInstance& operator=(const HeldInstance&) = delete;

    // The object, kept while the result is held.
    std::shared_ptr<T> hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!current_) current_ = new T();
        ++holders_;
        return std::shared_ptr<T>(current_, [this](T*) {
            T* last = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (--holders_ == 0) std::swap(last, current_);
            }
            delete last;
        });
    }

    // The object without holding it: made when there is none, and then kept
    // until a holder that comes and goes takes it along.
    T& current() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!current_) current_ = new T();
        return *current_;
    }

private:
    std::mutex mutex_;
    T* current_ = nullptr;
    long holders_ = 0;
};

static_assert(std::is_trivially_destructible_v<HeldInstance<int>>, "a HeldInstance needs no exit-time destructor");

}  // namespace platform
