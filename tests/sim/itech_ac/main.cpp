// oxa_sim_itech_ac: a simulated ITECH IT7300 AC supply on a pseudo-terminal,
// so that the driver can be tried without the instrument. Prints the device
// path to use as the driver's port and serves until interrupted.
//
//   oxa_sim_itech_ac [--link PATH] [--ramp VOLTS_PER_S] [--output-on]
//                    [--words] [--verbose]
//
//   --link PATH   also make PATH a symlink to the device (for instance
//                 $OXA_PORT_DIR/COM3, so that the port "COM3" finds it)
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/sim/itech_ac/itech_ac_simulator.h"
#include "tests/support/pty_peer.h"

namespace {

int usage(const char* program) {
    std::cerr << "usage: " << program << " [--link PATH] [--ramp VOLTS_PER_S] [--output-on] [--words] [--verbose]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string link;
    double ramp = 0.0;
    bool outputOn = false, words = false, verbose = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else if (arg == "--ramp" && i + 1 < argc) {
            ramp = std::atof(argv[++i]);
            if (ramp <= 0.0) return usage(argv[0]);
        } else if (arg == "--output-on") {
            outputOn = true;
        } else if (arg == "--words") {
            words = true;
        } else if (arg == "--verbose") {
            verbose = true;
        } else {
            return usage(argv[0]);
        }
    }

    // The peer's thread must not take the stop signals: only sigwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    try {
        // The simulator outlives the peer, whose thread calls it until the
        // peer is destroyed.
        sim::ItechAcSimulator simulator;
        testsupport::PtyPeer peer;
        if (ramp > 0.0) simulator.ramp(ramp);
        simulator.setOutput(outputOn);
        simulator.answerStateInWords(words);
        peer.serve([&](const std::string& request) {
            auto reply = simulator.handle(request);
            if (verbose) {
                std::string answer;
                for (const auto& step : reply) answer += step.bytes;
                std::cerr << testsupport::printable(request + "\n") << " -> "
                          << (reply.empty() ? "(no reply)" : testsupport::printable(answer)) << std::endl;
            }
            return reply;
        });

        if (!link.empty()) {
            ::unlink(link.c_str());
            if (::symlink(peer.path().c_str(), link.c_str()) != 0) {
                std::cerr << "cannot link " << link << ": " << std::strerror(errno) << "\n";
                return 1;
            }
        }
        std::cout << peer.path() << std::endl;
        if (verbose) std::cerr << "ITECH IT7300 simulator serving; stop with Ctrl-C" << std::endl;

        int signal = 0;
        sigwait(&stop, &signal);
        if (!link.empty()) ::unlink(link.c_str());
    } catch (const std::exception& e) {
        std::cerr << "oxa_sim_itech_ac: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
