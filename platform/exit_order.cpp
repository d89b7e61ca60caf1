#include "exit_order.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>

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

}  // namespace

bool atOwnEnd(void (*handler)(void*), void* argument) {
    // Registered under this object's handle, it also runs when the object is
    // unloaded (a plain exit handler would then call into unmapped code).
    return abi::__cxa_atexit(handler, argument, &__dso_handle) == 0;
}

void finishOwnStatics() {
    if (inMainProgram()) return;
    abi::__cxa_finalize(&__dso_handle);
}

}  // namespace platform
