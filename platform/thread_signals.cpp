#include "platform/thread_signals.h"

#include <pthread.h>

#include <initializer_list>

namespace platform {

AsyncSignalsBlocked::AsyncSignalsBlocked() noexcept {
    sigset_t blocked;
    sigfillset(&blocked);
    // Raised by the thread's own fault: blocked, they would end the process
    // without a handler (or a sanitizer's report).
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&blocked, fault);
    restore_ = pthread_sigmask(SIG_BLOCK, &blocked, &previous_) == 0;
}

AsyncSignalsBlocked::~AsyncSignalsBlocked() {
    if (restore_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace platform
