#include "exit_order.h"

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <type_traits>

// The handle of the object this code is linked into, as the compiler passes
// it when it registers a static object's destructor.
extern "C" __attribute__((visibility("hidden"))) void* __dso_handle;

namespace platform {

namespace {

// An exit-time handler kept for the end, with the one registered before it.
struct Kept {
    void (*handler)(void*);
    void* argument;
    Kept* older;
};

// Plain data, constant-initialised and never destroyed: registrations, the
// end and the fork handler use them in whatever order the process goes.
std::mutex keptMutex;
static_assert(std::is_trivially_destructible_v<std::mutex>);
Kept* newestKept = nullptr;   // under keptMutex
bool stepRegistered = false;  // under keptMutex
bool endWhole = false;        // under keptMutex: later handlers are not kept

std::atomic<detail::Registration> realRegistration{nullptr};
std::atomic<EndStart> endStart{nullptr};
std::atomic<bool> endBegun{false};
std::atomic<bool> endDone{false};  // ran to its end: nothing the plug-in made is left
std::atomic<bool> cutting{false};
std::atomic<bool> unloading{false};
std::atomic<bool> forkedChild{false};

// The C library's own registration: passed on by the wrapper in a plug-in
// (where a plain call would come back to the wrapper), else the plain one.
detail::Registration registration() {
    if (detail::Registration real = realRegistration.load()) return real;
    return &abi::__cxa_atexit;
}

void onForkChild() {
    forkedChild.store(true);
}

void ownEndStep(void*) {
    runOwnEnd();
}

// Registers the end's step unless it is: under keptMutex.
bool registerStep(detail::Registration real) {
    if (stepRegistered) return true;
    if (real(ownEndStep, nullptr, &__dso_handle) != 0) return false;
    stepRegistered = true;
    // In a forked child the device stays the parent's. Registered under this
    // object's handle, the fork handler goes when the plug-in is unloaded.
    pthread_atfork(nullptr, nullptr, onForkChild);
    return true;
}

// The kept handlers, newest first, including those registered while they
// run (a static made by a destructor); then later handlers are not kept.
void runKept() {
    for (;;) {
        Kept* kept;
        {
            std::lock_guard<std::mutex> lock(keptMutex);
            kept = newestKept;
            if (!kept) {
                endWhole = true;
                return;
            }
            newestKept = kept->older;
        }
        kept->handler(kept->argument);
        std::free(kept);
    }
}

// Runs at an unload before the object's exit-time handlers (the C runtime's
// own finaliser, which runs them, comes last), and at exit only after them.
__attribute__((destructor)) void markUnloading() {
    unloading.store(true);
}

}  // namespace

void setEndStart(EndStart start) {
    endStart.store(start);
    std::lock_guard<std::mutex> lock(keptMutex);
    registerStep(registration());
}

bool runOwnEnd() {
    bool first = false;
    if (!endBegun.compare_exchange_strong(first, true)) return endDone.load();
    cutting.store(true);
    const bool child = forkedChild.load();
    bool clear = true;
    if (EndStart start = endStart.load()) {
        if (child)
            start(std::chrono::milliseconds(0));  // the door closes; nothing is waited for
        else
            clear = start(unloading.load() ? std::nullopt : std::optional(endWaitAtExit));
    }
    // What a call still inside may be using stays, and so do the parent's
    // objects in a forked child; the system closes the descriptors.
    if (child || !clear) return false;
    cutting.store(false);
    runKept();
    endDone.store(true);
    return true;
}

bool inForkedChild() {
    return forkedChild.load();
}

bool endUnderWay() {
    return cutting.load(std::memory_order_relaxed);
}

bool atOwnEnd(void (*handler)(void*), void* argument) {
    // Registered under this object's handle, it also runs when the object is
    // unloaded (a plain exit handler would then call into unmapped code).
    return registration()(handler, argument, &__dso_handle) == 0;
}

bool detail::keepForOwnEnd(void (*handler)(void*), void* argument, void* dso, Registration real) {
    realRegistration.store(real);
    if (!handler || dso != &__dso_handle) return false;
    // A forked child's handlers are its own: they run at its end as usual.
    if (forkedChild.load()) return false;
    std::lock_guard<std::mutex> lock(keptMutex);
    if (endWhole || !registerStep(real)) return false;
    auto* kept = static_cast<Kept*>(std::malloc(sizeof(Kept)));
    if (!kept) return false;
    *kept = {handler, argument, newestKept};
    newestKept = kept;
    return true;
}

}  // namespace platform
