#pragma once
// For host programs whose plug-in or library has started threads of its own:
// with the host's signals blocked on every thread of the host's, a signal
// sent to the process must stay pending. Had a thread of the plug-in or
// library left it unblocked, the signal would be delivered there and the
// host's handler would run on that thread.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace hostendings {

inline std::atomic<long> handledOn{0};  // the thread that ran a handler
inline std::atomic<int> handled{0};

inline void recordHandler(int) {
    handledOn = syscall(SYS_gettid);
    ++handled;
}

// One line in one piece: the library's threads may print (trace) meanwhile,
// a whole line at a time, and must not cut into ours.
inline void printLine(const std::string& text) {
    std::cout << text + "\n" << std::flush;
}

// The host's own mask, kept across its calls into the plug-in: blocks SIGUSR2
// on the calling thread (so that a mask a call cleared, instead of
// restoring it, shows) and returns the thread's mask.
inline sigset_t hostMask() {
    sigset_t marker;
    sigemptyset(&marker);
    sigaddset(&marker, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &marker, nullptr);
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

// True when the calling thread's mask is still `mask`; else says which
// signal `call` left changed.
inline bool maskKept(const sigset_t& mask, const char* call) {
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    bool kept = true;
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&mask, s) == sigismember(&now, s)) continue;
        std::cout << call << " left signal " << s << (sigismember(&now, s) ? " blocked" : " unblocked") << std::endl;
        kept = false;
    }
    return kept;
}

// Call on the host's only thread, after the threads under test started.
// Prints "signals held for the host" when SIGTERM, SIGINT and SIGHUP all
// stayed pending, then runs their handlers on this thread; true when so.
inline bool signalsHeldForTheHost() {
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) {
        struct sigaction action {};
        action.sa_handler = recordHandler;
        sigaction(s, &action, nullptr);
        sigaddset(&set, s);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (int s : signals) kill(getpid(), s);
    // Silence is meant here: a handler on another thread would run at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sigset_t pending;
    sigpending(&pending);
    bool held = handled == 0;
    for (int s : signals) held = held && sigismember(&pending, s);
    if (held)
        printLine("signals held for the host");
    else
        printLine("signal handled on thread " + std::to_string(handledOn) + " (host " +
                  std::to_string(syscall(SYS_gettid)) + ")");
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // now they run here
    printLine("handled " + std::to_string(handled));
    return held;
}

}  // namespace hostendings
