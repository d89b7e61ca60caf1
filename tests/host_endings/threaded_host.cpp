// A host program that ends while its own threads still call the plug-in. For
// host_endings_threaded_test:
//
//   oxa_threaded_host PLUGIN DOCUMENT POINT ENDING DELAY_US [CLEANUP_MS]
//
// loads the plug-in, configures it with the document in the file DOCUMENT,
// then reads the point POINT (and now and then the configuration's size) in
// a loop, one call at a time through the host's own mutex, as a host must:
//
//   exit     the main thread reads; a second thread calls exit(0) after
//            DELAY_US microseconds;
//   return   two detached threads read; main returns after DELAY_US;
//   signals  nothing is read: the host's signals, sent to the process while
//            its only thread blocks them, must stay pending (the plug-in's
//            own threads block them too, and so do those a vendor library
//            started inside the configuration, though the host configured
//            with them unblocked), then run on the host's thread;
//   sigterm-main, sigterm-thread
//            the main thread reads the point (nothing else); a thread that
//            blocks SIGTERM sends it to the process after DELAY_US, and the
//            handler calls exit(0) (not safe in a handler, but what such
//            hosts do).
//            It runs on main, the only thread that takes SIGTERM
//            (sigterm-main), or on a thread that takes it and does nothing
//            else while main blocks it (sigterm-thread);
//   sigterm-raised
//            as sigterm-main, with the handler set before configuring, and
//            nothing sends the signal: a library the plug-in calls raises
//            it (the fake D2XX library inside the call its
//            OXA_FAKE_FTD2XX_RAISE names), whenever that call comes;
//   sigterm-stalled
//            as sigterm-main, with the signal sent while a D2XX call
//            stalls: the host arms the stall of the fake D2XX library (of
//            the call its OXA_FAKE_FTD2XX_STALL names), and the thread sends
//            SIGTERM DELAY_US after that call began to stall;
//   fork       a second thread reads; main forks after DELAY_US;
//   fork-idle  main reads once ("read <status>[ <error text>]"), then forks
//              after DELAY_US while no call of the host's is under way (the
//              plug-in's own threads run on);
//   forks-idle as fork-idle, thirty times in a row, DELAY_US before each
//              fork, unless a child hangs.
//            Either way each forked child calls exit(0) at once. The parent
//            waits for it up to 10 s ("child ended <status>", or "child
//            hung" and it is killed), stops its reader, reads once more
//            ("read again <status>[ <error text>]"), makes the file
//            "child_ended" in the working directory and returns 0 once the
//            file "go" appears there (the test looks at the instrument
//            meanwhile).
//
// With CLEANUP_MS, an exit routine registered before the plug-in is loaded
// takes that many milliseconds, as a host's slow clean-up: it runs after
// the plug-in's end and that of the libraries the plug-in loaded.
//
// Prints "threaded host: configured" once configured; status 0, 2 when a
// step before the ending failed, 3 when a signal reached a plug-in thread,
// 4 when the configuration left the host's own signal mask changed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "include/oxautomation.h"
#include "platform/dynamic_library.h"
#include "tests/host_endings/handshake.h"
#include "tests/host_endings/signals_held.h"

namespace {

std::mutex hostMutex;  // one call into the plug-in at a time
ox_get_value_fn getValue = nullptr;
ox_get_config_fn getConfig = nullptr;
int point = 0;
std::atomic<bool> reading{true};  // cleared only to stop the reader of fork
bool forkedChild = false;
long cleanupMs = 0;

}  // namespace

// The leak checker asks this at exit. A forked child has only the thread
// that forked; memory the parent's other threads hold on their stacks would
// look leaked to it. The parent keeps its check.
extern "C" int __lsan_is_turned_off() {
    return forkedChild ? 1 : 0;
}

namespace {

int failed(const std::string& what, const std::string& text) {
    std::fprintf(stderr, "threaded host: %s: %s\n", what.c_str(), text.c_str());
    return 2;
}

// Reads the point, and now and then the configuration's size; only the
// point when `pointOnly`.
void readForEver(bool pointOnly = false) {
    PointValueLong value{};
    char errorText[OXA_ERROR_TEXT_SIZE] = "";
    for (long n = 0; reading; ++n) {
        std::lock_guard<std::mutex> lock(hostMutex);
        if (n % 4 == 3 && !pointOnly)
            getConfig(nullptr, errorText);
        else
            getValue(point, reinterpret_cast<PointValue*>(&value), errorText);
    }
}

// One read of the point; its status, printed with `what` and the text.
int readOnce(const char* what) {
    std::lock_guard<std::mutex> lock(hostMutex);
    PointValueLong value{};
    char errorText[OXA_ERROR_TEXT_SIZE] = "";
    const int status = getValue(point, reinterpret_cast<PointValue*>(&value), errorText);
    std::printf("%s %d%s%s\n", what, status, status == 0 ? "" : " ", status == 0 ? "" : errorText);
    std::fflush(stdout);
    return status;
}

// SIGTERM ends the host with exit(0), from its handler.
void exitOnTerm() {
    struct sigaction action {};
    action.sa_handler = [](int) { std::exit(0); };
    sigaction(SIGTERM, &action, nullptr);
}

// Tells whether the armed stall of the fake D2XX library has begun.
using Stalling = int (*)();

// SIGTERM after `delay`, sent to the process by a thread that blocks it;
// `onMain`: main alone takes it, else a thread that does nothing else. With
// `stalling`, the delay counts from the moment the stall began.
void terminateAfter(std::chrono::microseconds delay, bool onMain, Stalling stalling = nullptr) {
    exitOnTerm();
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);  // inherited by the threads made now
    std::thread([delay, stalling] {
        if (stalling) hostendings::waitUntil([stalling] { return stalling() != 0; });
        std::this_thread::sleep_for(delay);
        kill(getpid(), SIGTERM);
    }).detach();
    if (!onMain) {
        // Waits in sigsuspend, not pause: ThreadSanitizer's runtime now and
        // then loses a signal that comes to a thread waiting in pause (or
        // poll, or a sleep), as a ten-line program without any plug-in
        // shows under load; the host would then never end.
        std::thread([] {
            sigset_t none;
            sigemptyset(&none);
            for (;;) sigsuspend(&none);
        }).detach();
        return;
    }
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
}

// Arms the stall of the fake D2XX library the plug-in has bound; null when
// that library is not the fake.
Stalling armStall() {
    const char* path = std::getenv("OXA_FTD2XX_LIBRARY");
    platform::DynamicLibrary fake;
    if (!path || !fake.open(path)) return nullptr;
    const auto arm = fake.function<void (*)()>("fake_ftd2xx_arm_stall");
    const auto stalling = fake.function<Stalling>("fake_ftd2xx_stalling");
    // The copy the plug-in bound: it stays loaded to the end.
    fake.release();
    if (!arm || !stalling) return nullptr;
    arm();
    return stalling;
}

enum class Forked { ended, hung, failed };

// Forks after `delay`; the child leaves at once, the parent waits for it.
Forked forkOnce(std::chrono::microseconds delay) {
    std::this_thread::sleep_for(delay);
    std::fflush(nullptr);  // nothing buffered is printed twice
    const pid_t child = fork();
    if (child < 0) {
        failed("fork", "failed");
        return Forked::failed;
    }
    if (child == 0) {
        forkedChild = true;
        std::exit(0);
    }
    int status = 0;
    const bool ended =
        hostendings::waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(10));
    if (ended) {
        std::printf("child ended %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
    } else {
        std::printf("child hung\n");
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    std::fflush(stdout);
    return ended ? Forked::ended : Forked::hung;
}

// Forks `forks` times in a row, each child leaving at once; the parent reads
// on, and holds its end until the test has looked at the instrument.
int forkAfter(std::chrono::microseconds delay, bool withReader, int forks = 1) {
    std::thread reader;
    if (withReader)
        reader = std::thread([] { readForEver(); });
    else if (readOnce("read") != 0)
        return 2;
    Forked forked = Forked::ended;
    for (int n = 0; n < forks && forked == Forked::ended; ++n) forked = forkOnce(delay);
    reading = false;
    if (reader.joinable()) reader.join();
    readOnce("read again");
    hostendings::touchFile("child_ended");
    hostendings::awaitFile("go");
    return forked == Forked::failed ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7)
        return failed("usage", "oxa_threaded_host PLUGIN DOCUMENT POINT ENDING DELAY_US [CLEANUP_MS]");
    if (argc == 7) {
        cleanupMs = std::atol(argv[6]);
        std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(cleanupMs)); });
    }
    const std::string ending = argv[4];
    const auto delay = std::chrono::microseconds(std::atol(argv[5]));
    point = std::atoi(argv[3]);
    std::ifstream file(argv[2]);
    std::stringstream document;
    document << file.rdbuf();
    if (!file) return failed("document", argv[2]);

    platform::DynamicLibrary plugin;
    if (!plugin.open(argv[1])) return failed("load", plugin.lastError());
    auto setConfig = plugin.function<ox_set_config_fn>("ox_set_config");
    getValue = plugin.function<ox_get_value_fn>("ox_get_value");
    getConfig = plugin.function<ox_get_config_fn>("ox_get_config");
    if (!setConfig || !getValue || !getConfig) return failed("exports", "missing");
    char errorText[OXA_ERROR_TEXT_SIZE] = "";
    if (ending == "sigterm-raised") exitOnTerm();
    const sigset_t mask = hostendings::hostMask();
    if (setConfig(document.str().c_str(), errorText) != 0) return failed("ox_set_config", errorText);
    if (!hostendings::maskKept(mask, "ox_set_config")) return 4;
    std::printf("threaded host: configured\n");
    std::fflush(stdout);
    // The plug-in stays loaded to the end, as most hosts leave it.
    plugin.release();

    if (ending == "signals") return hostendings::signalsHeldForTheHost() ? 0 : 3;
    if (ending == "sigterm-raised") readForEver(true);
    if (ending == "sigterm-main" || ending == "sigterm-thread") {
        terminateAfter(delay, ending == "sigterm-main");
        // Only the point: exit in a handler that interrupted the host's own
        // memory allocation hangs in the allocator's lock, plug-in or not,
        // and building the document allocates all the time.
        readForEver(true);
    }
    if (ending == "sigterm-stalled") {
        const Stalling stalling = armStall();
        if (!stalling) return failed("stall", "not the fake D2XX library");
        terminateAfter(delay, true, stalling);
        readForEver(true);
    }
    if (ending == "fork" || ending == "fork-idle") return forkAfter(delay, ending == "fork");
    if (ending == "forks-idle") return forkAfter(delay, false, 30);
    if (ending == "exit") {
        std::thread([delay] {
            std::this_thread::sleep_for(delay);
            std::exit(0);
        }).detach();
        readForEver();
    }
    if (ending != "return") return failed("ending", ending);
    std::thread([] { readForEver(); }).detach();
    std::thread([] { readForEver(); }).detach();
    std::this_thread::sleep_for(delay);
    return 0;
}
