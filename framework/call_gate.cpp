#include "framework/call_gate.h"

#include <atomic>

#include "framework/oxautomation_driver.h"
#include "platform/threads_inside.h"

namespace oxa {

namespace {

// Plain data, never destroyed: calls and the end use them in whatever order
// the end runs. The end does not wait for a call of its own thread.
std::atomic<bool> closed{false};
platform::ThreadsInside callers;

}  // namespace

Admission::Admission() noexcept {
    // Counted in before it looks at the door, so that the end, which closes
    // the door before it looks at the calls inside, either sees this call
    // or turns it away.
    slot_ = callers.enter();
    if (closed.load()) {
        callers.leave(slot_);
        return;
    }
    admitted_ = true;
    driver_ = globalDriver;
}

Admission::~Admission() {
    if (admitted_) callers.leave(slot_);
}

bool closeExports(std::optional<std::chrono::milliseconds> limit) {
    closed.store(true);
    return callers.awaitOthers(limit) && !callers.selfInside();
}

}  // namespace oxa
