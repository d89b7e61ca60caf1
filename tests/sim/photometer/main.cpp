// oxa_sim_photometer: a simulated USB photometer on a pseudo-terminal, so
// that the photometer library can be tried without the meter. Prints the
// device path to open (or to link as COMn) and streams measurement frames
// until interrupted, answering EEPROM page requests and taking page writes
// and configuration frames.
//
//   oxa_sim_photometer [--link PATH] [--rate FRAMES_PER_S] [--lux VALUE]
//                      [--range CODE] [--verbose]
//
//   --link PATH   also make PATH a symlink to the device (for instance
//                 $OXA_PORT_DIR/COM3, so that the meter name "COM3" finds it)
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/sim/photometer/photometer_simulator.h"
#include "tests/support/pty_peer.h"

namespace {

int usage(const char* program) {
    std::cerr << "usage: " << program
              << " [--link PATH] [--rate FRAMES_PER_S] [--lux VALUE] [--range CODE] [--verbose]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string link;
    double rate = 10.0, lux = 123.456;
    int range = 0;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else if (arg == "--rate" && i + 1 < argc) {
            rate = std::atof(argv[++i]);
            if (!(rate >= 0.0)) return usage(argv[0]);
        } else if (arg == "--lux" && i + 1 < argc) {
            lux = std::atof(argv[++i]);
        } else if (arg == "--range" && i + 1 < argc) {
            range = std::atoi(argv[++i]);
            if (range < 0 || range > 255) return usage(argv[0]);
        } else if (arg == "--verbose") {
            verbose = true;
        } else {
            return usage(argv[0]);
        }
    }

    // The peer's threads must not take the stop signals: only sigwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    try {
        // The simulator outlives the peer, whose thread calls it.
        sim::PhotometerSimulator simulator;
        testsupport::PtyPeer peer;
        peer.serveFixed(
            [&](const std::string& request) {
                auto reply = simulator.handle(request);
                if (verbose) {
                    std::string answer;
                    for (const auto& step : reply) answer += step.bytes;
                    std::cerr << photometertest::hexBytes(request) << " -> "
                              << (reply.empty() ? "(no reply)" : photometertest::hexBytes(answer)) << std::endl;
                }
                return reply;
            },
            corvane::shortFrameSize);
        photometertest::MeasurementFrame frame;
        frame.range = static_cast<std::uint8_t>(range);
        frame.reading = static_cast<std::int32_t>(std::lround(lux * 1000.0));
        sim::MeasurementStream stream(peer, frame, rate);

        if (!link.empty()) {
            ::unlink(link.c_str());
            if (::symlink(peer.path().c_str(), link.c_str()) != 0) {
                std::cerr << "cannot link " << link << ": " << std::strerror(errno) << "\n";
                return 1;
            }
        }
        std::cout << peer.path() << std::endl;
        if (verbose) std::cerr << "photometer simulator streaming; stop with Ctrl-C" << std::endl;

        int signal = 0;
        sigwait(&stop, &signal);
        stream.stop();
        if (!link.empty()) ::unlink(link.c_str());
    } catch (const std::exception& e) {
        std::cerr << "oxa_sim_photometer: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
