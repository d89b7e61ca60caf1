/*
 * Records which threads are inside by having each claim one of 64 atomic slots with its own id,
 * falling back to a shared counter when every slot is taken. enter() returns the slot that the
 * same thread must later give to leave(). othersInside and selfInside scan the slots, and
 * awaitOthers polls othersInside once a millisecond.
 */
#include "platform/threads_inside.h"

namespace platform {

int ThreadsInside::enter() noexcept {
    const std::thread::id self = std::this_thread::get_id();
    for (int slot = 0; slot < slots; ++slot) {
        std::thread::id none;
        // A slot holding the default id is free, and the compare-exchange lets only one thread
        // claim it.
        if (threads_[slot].compare_exchange_strong(none, self)) return slot;
    }
    // The -1 tells leave() to undo this count instead of clearing a slot.
    unrecorded_.fetch_add(1);
    return -1;
}

void ThreadsInside::leave(int slot) noexcept {
    if (slot < 0)
        unrecorded_.fetch_sub(1);
    else
        threads_[slot].store(std::thread::id());
}

bool ThreadsInside::othersInside() const noexcept {
    // Uncounted threads carry no id, so they count as others even when the caller is one of them.
    if (unrecorded_.load() > 0) return true;
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& thread : threads_) {
        const std::thread::id id = thread.load();
        if (id != std::thread::id() && id != self) return true;
    }
    return false;
}

bool ThreadsInside::selfInside() const noexcept {
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& thread : threads_)
        if (thread.load() == self) return true;
    return false;
}

bool ThreadsInside::awaitOthers(std::optional<std::chrono::milliseconds> limit) const {
    const auto start = std::chrono::steady_clock::now();
    while (othersInside()) {
        // With a limit of 0 and others inside, it returns false on the first check without
        // sleeping.
        if (limit && std::chrono::steady_clock::now() - start >= *limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace platform
