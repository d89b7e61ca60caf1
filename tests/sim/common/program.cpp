/*
 * Holds the start-up and shutdown steps the simulator programs share. The take functions consume
 * argv one option at a time. The stop signals are blocked early and later collected with sigwait
 * instead of a handler. runProgram turns any escaping exception into exit code 1.
 */
#include "tests/sim/common/program.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace sim {

namespace {

sigset_t stopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    return stop;
}

}  // namespace

void blockStopSignals() {
    const sigset_t stop = stopSignals();
    // The signals are blocked rather than handled, because sigwait only receives blocked signals
    // and threads started later inherit this mask.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

bool takeCommonOption(int argc, char** argv, int& i, CommonOptions& options) {
    const std::string arg = argv[i];
    // A --link with no path after it falls through to false, so the caller treats it as an unknown
    // argument.
    if (arg == "--link" && i + 1 < argc) {
        options.link = argv[++i];
        return true;
    }
    if (arg == "--verbose") {
        options.verbose = true;
        return true;
    }
    return false;
}

bool takeOutputOption(int argc, char** argv, int& i, OutputOptions& options, bool& bad) {
    const std::string arg = argv[i];
    if (arg == "--ramp" && i + 1 < argc) {
        options.ramp = std::atof(argv[++i]);
        // atof gives 0 for text that is not a number, so "--ramp x" also sets bad; the !(x > 0)
        // form also catches NaN.
        bad = bad || !(options.ramp > 0.0);
        return true;
    }
    if (arg == "--output-on") {
        options.outputOn = true;
        return true;
    }
    return false;
}

int serveUntilStopped(const std::string& what, const std::string& devicePath, const CommonOptions& options,
                      const std::vector<std::string>& moreLines) {
    const std::string& link = options.link;
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(devicePath.c_str(), link.c_str()) != 0) {
            std::cerr << "cannot link " << link << ": " << std::strerror(errno) << "\n";
            return 1;
        }
    }
    std::cout << devicePath << "\n";
    for (const std::string& line : moreLines) std::cout << line << "\n";
    std::cout << std::flush;
    if (options.verbose) std::cerr << what << " serving; stop with Ctrl-C" << std::endl;

    const sigset_t stop = stopSignals();
    int signal = 0;
    // Blocks here until SIGINT, SIGTERM or SIGHUP arrives; the link is removed only after that.
    sigwait(&stop, &signal);
    if (!link.empty()) ::unlink(link.c_str());
    return 0;
}

int runProgram(const std::string& program, const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << "\n";
    } catch (...) {
        std::cerr << program << ": unknown error\n";
    }
    return 1;
}

testsupport::PtyPeer::Responder echoing(bool verbose, testsupport::PtyPeer::Responder responder, char terminator) {
    if (!verbose) return responder;
    return [responder = std::move(responder), terminator](const std::string& request) {
        testsupport::Reply reply = responder(request);
        std::string answer;
        for (const auto& step : reply) answer += step.bytes;
        std::cerr << testsupport::printable(request + terminator) << " -> "
                  << (reply.empty() ? "(no reply)" : testsupport::printable(answer)) << std::endl;
        return reply;
    };
}

}  // namespace sim
