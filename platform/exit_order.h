#pragma once
// A plug-in's end, in its place. At exit the C library runs the exit-time
// handlers of every loaded object (the destructors of static objects among
// them) newest first; a plug-in's own handlers also run when it is unloaded.
//
// A plug-in (linked with oxa_exit_first) ends in one step, registered where
// its first static object registered its destructor at load: the step closes
// the plug-in's door and waits for the calls inside (setEndStart), then runs
// every exit-time handler the plug-in's own code registered, at load or on
// first use (a static made by the first call, say), newest first; the
// device's destruction is among them. So a host's exit routine registered
// after loading runs before the step and finds the device, and one
// registered before loading runs after it.
//
// A library loaded at run time (a vendor's) registers its teardown when it
// loads or on its first use, after that step: atOwnEnd lets the plug-in end
// before it.
#include <chrono>
#include <optional>

namespace platform {

// How long the end at exit waits for the calls still inside before it
// leaves them, and whatever they use, to the process's end. An unload waits
// as long as they take: it unmaps the code they run.
inline constexpr std::chrono::milliseconds endWaitAtExit{3000};

// The first step of the end: closes the door of the exports and waits for
// the calls inside, at most `limit` (without one, until they have left).
// True when no call is left inside, not even one of the ending thread
// itself (a signal handler's exit that interrupted it), so that everything
// the plug-in made may go.
using EndStart = bool (*)(std::optional<std::chrono::milliseconds> limit);
void setEndStart(EndStart start);

// Runs the end now, unless it has begun already: true when everything the
// plug-in made is gone, false when it is left to the process's end: a call
// stayed inside, or this process is a forked child of the one that loaded
// the plug-in (the device and its threads are the parent's: the child's end
// waits for no call, sends nothing and destroys nothing).
bool runOwnEnd();

// True in a forked child of the process that loaded the plug-in: the
// threads that were inside calls at the fork are the parent's, and none of
// them will leave them here.
bool inForkedChild();

// True once the end has begun, for as long as it waits for the calls inside
// (for good when it left one behind): a call's long waits and its I/O give
// up at once.
bool endUnderWay();

// Calls `handler(argument)` once when the object this code is linked into
// ends: at exit, or when that object (a plug-in) is unloaded, whichever
// comes first. It runs before every exit-time handler registered until now,
// those of the libraries loaded until now included: register it right after
// loading a library, and again after a first use that may set up its state.
// A handler that needs the plug-in gone first calls runOwnEnd. False when
// it could not be registered.
bool atOwnEnd(void (*handler)(void*), void* argument);

namespace detail {
// The registration of the C library (__cxa_atexit), which the wrapper of
// oxa_exit_first passes on.
using Registration = int (*)(void (*)(void*), void*, void*);
// Called by that wrapper for each exit-time handler the plug-in's code
// registers: true when it is kept for the plug-in's end, false when it is to
// be registered as it is. A null handler only passes `real` on.
bool keepForOwnEnd(void (*handler)(void*), void* argument, void* dso, Registration real);
}  // namespace detail

}  // namespace platform
