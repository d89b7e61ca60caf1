// Linked into every plug-in together with the linker option
// --wrap=__cxa_atexit: each exit-time handler the plug-in's code registers
// (a static object's destructor, made at load or on first use) comes here
// and is kept for the plug-in's end, which runs them all in the place of the
// first one (platform/exit_order.h).
#include "platform/exit_order.h"

extern "C" int __real___cxa_atexit(void (*handler)(void*), void* argument, void* dso);

extern "C" __attribute__((visibility("hidden"))) int __wrap___cxa_atexit(void (*handler)(void*), void* argument,
                                                                         void* dso) {
    if (platform::detail::keepForOwnEnd(handler, argument, dso, __real___cxa_atexit)) return 0;
    return __real___cxa_atexit(handler, argument, dso);
}

namespace {

// Before any static object of the plug-in is made: the handlers registered
// for the end itself (platform::atOwnEnd) go straight to the C library.
__attribute__((constructor(101))) void passOnTheRealRegistration() {
    platform::detail::keepForOwnEnd(nullptr, nullptr, nullptr, __real___cxa_atexit);
}

}  // namespace
