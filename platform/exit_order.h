#pragma once
// Ending in the right order. At exit the C library runs the exit-time
// handlers of every loaded object (the destructors of static objects among
// them) newest first; a plug-in's own handlers also run when it is unloaded.
// A library loaded at run time registers its teardown when it loads, or on
// its first use, so its static state goes before the objects made earlier
// that still call it at their end. These calls let such a caller end first.

namespace platform {

// Calls `handler(argument)` once when the object this code is linked into
// ends: at exit, or when that object (a plug-in) is unloaded, whichever comes
// first. It runs before every exit-time handler registered until now, those
// of the libraries loaded until now included: register it right after
// loading a library, and again after a first use that may set up its state.
// False when it could not be registered.
bool atOwnEnd(void (*handler)(void*), void* argument);

// Runs now the exit-time destructors of the plug-in this code is linked into
// (its static objects made so far, newest first), as unloading it would,
// after the end's first step (setEndStart); each runs once, so its real end
// finds them done. Nothing when this code is part of the main program, whose
// static objects stay for the program's own end.
void finishOwnStatics();

// The first step of the end of the object this code is linked into: `start`
// runs once, before any of that object's exit-time handlers and static
// destructors, at exit or unload. A plug-in linked with oxa_exit_first
// (every plug-in) keeps it first however late its other handlers are
// registered (a static object made on first use, a handler registered after
// a library's first device); elsewhere it runs where it was registered.
void setEndStart(void (*start)());

// Runs the end's first step now, unless it has run already (finishOwnStatics
// does, before anything else).
void beginOwnEnd();

namespace detail {
// Called by the registration wrapper of oxa_exit_first after each exit-time
// handler registered with the real registration `real`.
using Registration = int (*)(void (*)(void*), void*, void*);
void afterExitHandler(void (*handler)(void*), void* dso, Registration real);
}  // namespace detail

}  // namespace platform
