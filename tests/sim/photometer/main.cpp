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
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/sim/common/program.h"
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
    sim::blockStopSignals();
    sim::CommonOptions common;
    double rate = 10.0, lux = 123.456;
    int range = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (sim::takeCommonOption(argc, argv, i, common)) {
            continue;
        } else if (arg == "--rate" && i + 1 < argc) {
            rate = std::atof(argv[++i]);
            if (!(rate >= 0.0)) return usage(argv[0]);
        } else if (arg == "--lux" && i + 1 < argc) {
            lux = std::atof(argv[++i]);
        } else if (arg == "--range" && i + 1 < argc) {
            range = std::atoi(argv[++i]);
            if (range < 0 || range > 255) return usage(argv[0]);
        } else {
            return usage(argv[0]);
        }
    }

    return sim::runProgram("oxa_sim_photometer", [&] {
        // The simulator outlives the peer, whose thread calls it; the stream
        // stops before the peer goes.
        sim::PhotometerSimulator simulator;
        testsupport::PtyPeer peer;
        peer.serveFixed(
            sim::echoingFrames(common.verbose, [&](const std::string& request) { return simulator.handle(request); }),
            sim::PhotometerSimulator::requestLength);
        photometertest::MeasurementFrame frame;
        frame.range = static_cast<std::uint8_t>(range);
        frame.reading = static_cast<std::int32_t>(std::lround(lux * 1000.0));
        sim::MeasurementStream stream(peer, frame, rate);
        return sim::serveUntilStopped("photometer simulator", peer.path(), common);
    });
}
