// Linked into every plug-in together with the linker option
// --wrap=__cxa_atexit: each exit-time handler the plug-in's code registers
// (a static object's destructor, made at load or on first use; a handler of
// platform::atOwnEnd) comes here, so that the plug-in's end still begins
// with its first step (platform::setEndStart), before anything it made goes.
#include "platform/exit_order.h"

extern "C" int __real___cxa_atexit(void (*handler)(void*), void* argument, void* dso);

extern "C" __attribute__((visibility("hidden"))) int __wrap___cxa_atexit(void (*handler)(void*), void* argument,
                                                                         void* dso) {
    const int result = __real___cxa_atexit(handler, argument, dso);
    if (result == 0) platform::detail::afterExitHandler(handler, dso, __real___cxa_atexit);
    return result;
}
