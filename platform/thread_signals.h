#pragma once
// Threads of our own leave the host's signals to the host. A thread started
// while an AsyncSignalsBlocked lives inherits a mask that blocks every
// asynchronous signal (SIGTERM, SIGINT, SIGHUP and the rest; not the
// faults a thread raises itself, such as SIGSEGV), so that a host's handler
// runs on one of the host's threads, never on a reader that holds a device
// lock. Around the calls in which a vendor library may start threads of
// its own (loading it, opening its resource manager, a session or a device)
// it does the same for those threads, which take the calling thread's mask.
//
//   {
//       platform::AsyncSignalsBlocked blocked;
//       reader_ = std::thread(...);
//   }
#include <signal.h>

namespace platform {

class AsyncSignalsBlocked {
public:
    // Blocks them on the calling thread, until the destructor restores its
    // own mask.
    AsyncSignalsBlocked() noexcept;
    ~AsyncSignalsBlocked();
    AsyncSignalsBlocked(const AsyncSignalsBlocked&) = delete;
    AsyncSignalsBlocked& operator=(const AsyncSignalsBlocked&) = delete;

private:
    sigset_t previous_;
    bool restore_ = false;
};

}  // namespace platform
