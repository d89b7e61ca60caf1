#include "exit_order.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>

#include <atomic>

// The handle of the object this code is linked into, as the compiler passes
// it when it registers a static object's destructor.
extern "C" __attribute__((visibility("hidden"))) void* __dso_handle;

namespace platform {

namespace {

// Whether this code is part of the main program rather than of a loaded
// plug-in; when unsure, the main program (nothing is run early).
bool inMainProgram() {
    Dl_info info{};
    link_map* own = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(&finishOwnStatics), &info, reinterpret_cast<void**>(&own), RTLD_DL_LINKMAP) ||
        !own)
        return true;
    void* program = dlopen(nullptr, RTLD_LAZY);
    if (!program) return true;
    link_map* programMap = nullptr;
    const bool known = dlinfo(program, RTLD_DI_LINKMAP, &programMap) == 0;
    dlclose(program);
    return !known || own == programMap;
}

// Plain data, constant-initialised and never destroyed: the end reads them
// whatever has gone before it.
std::atomic<void (*)()> endStart{nullptr};
std::atomic<bool> endStarted{false};

void runEndStart(void*) {
    beginOwnEnd();
}

}  // namespace

bool atOwnEnd(void (*handler)(void*), void* argument) {
    // Registered under this object's handle, it also runs when the object is
    // unloaded (a plain exit handler would then call into unmapped code).
    return abi::__cxa_atexit(handler, argument, &__dso_handle) == 0;
}

void finishOwnStatics() {
    if (inMainProgram()) return;
    beginOwnEnd();
    abi::__cxa_finalize(&__dso_handle);
}

void setEndStart(void (*start)()) {
    endStart.store(start);
    atOwnEnd(runEndStart, nullptr);
}

void beginOwnEnd() {
    if (endStarted.exchange(true)) return;
    if (void (*start)() = endStart.load()) start();
}

void detail::afterExitHandler(void (*handler)(void*), void* dso, Registration real) {
    // Registered again after each newer handler of this object, the end's
    // first step stays the first to run. It runs once; the copies left
    // behind find it done.
    if (dso != &__dso_handle || handler == runEndStart || !endStart.load() || endStarted.load()) return;
    real(runEndStart, nullptr, &__dso_handle);
}

}  // namespace platform
