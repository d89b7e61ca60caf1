#include "ftd2xx.h"

#include <stdlib.h>

#include "dynamic_library.h"
#include "thread_signals.h"

namespace platform::d2xx {

bool openLibrary(DynamicLibrary& library) {
    // The library's initialisers may start threads of its own.
    const AsyncSignalsBlocked blocked;
    const char* name = getenv("OXA_FTD2XX_LIBRARY");
    if (name && *name) return library.open(name);
    return library.open("libftd2xx.so", false);
}

}  // namespace platform::d2xx
