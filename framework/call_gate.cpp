#include "framework/call_gate.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/oxautomation_driver.h"

namespace oxa {

namespace {

// Plain data, constant-initialised, never destroyed: calls and the end use
// them in whatever order the end runs. The threads of the calls inside are
// kept in slots, so that the end does not wait for a call of its own thread;
// not in thread-local storage, which a plug-in's end would make anew on the
// thread that ends the process, while the process ends.
constexpr int callerSlots = 64;
std::atomic<bool> closed{false};
std::atomic<std::thread::id> callers[callerSlots];
// Calls inside that found every slot taken: always waited for.
std::atomic<int> unrecordedCalls{0};

int enter() {
    const std::thread::id self = std::this_thread::get_id();
    for (int slot = 0; slot < callerSlots; ++slot) {
        std::thread::id none;
        if (callers[slot].compare_exchange_strong(none, self)) return slot;
    }
    unrecordedCalls.fetch_add(1);
    return -1;
}

void leave(int slot) {
    if (slot < 0)
        unrecordedCalls.fetch_sub(1);
    else
        callers[slot].store(std::thread::id());
}

bool othersInside() {
    if (unrecordedCalls.load() > 0) return true;
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& caller : callers) {
        const std::thread::id id = caller.load();
        if (id != std::thread::id() && id != self) return true;
    }
    return false;
}

bool selfInside() {
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& caller : callers)
        if (caller.load() == self) return true;
    return false;
}

}  // namespace

Admission::Admission() noexcept {
    // Counted in before it looks at the door, so that the end, which closes
    // the door before it looks at the calls inside, either sees this call
    // or turns it away.
    slot_ = enter();
    if (closed.load()) {
        leave(slot_);
        return;
    }
    admitted_ = true;
    driver_ = globalDriver;
}

Admission::~Admission() {
    if (admitted_) leave(slot_);
}

bool closeExports(std::optional<std::chrono::milliseconds> limit) {
    closed.store(true);
    const auto start = std::chrono::steady_clock::now();
    while (othersInside()) {
        if (limit && std::chrono::steady_clock::now() - start >= *limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !selfInside();
}

}  // namespace oxa
