// oxa_sim_itech_ac: a simulated ITECH IT7300 AC supply on a pseudo-terminal,
// so that the driver can be tried without the instrument. Prints the device
// path to use as the driver's port and serves until interrupted.
//
//   oxa_sim_itech_ac [--link PATH] [--ramp VOLTS_PER_S] [--output-on]
//                    [--words] [--verbose]
//
//   --link PATH   also make PATH a symlink to the device (for instance
//                 $OXA_PORT_DIR/COM3, so that the port "COM3" finds it)
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/sim/common/program.h"
#include "tests/sim/itech_ac/itech_ac_simulator.h"
#include "tests/support/pty_peer.h"

namespace {

int usage(const char* program) {
    std::cerr << "usage: " << program << " [--link PATH] [--ramp VOLTS_PER_S] [--output-on] [--words] [--verbose]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    sim::blockStopSignals();
    sim::CommonOptions common;
    double ramp = 0.0;
    bool outputOn = false, words = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (sim::takeCommonOption(argc, argv, i, common)) {
            continue;
        } else if (arg == "--ramp" && i + 1 < argc) {
            ramp = std::atof(argv[++i]);
            if (ramp <= 0.0) return usage(argv[0]);
        } else if (arg == "--output-on") {
            outputOn = true;
        } else if (arg == "--words") {
            words = true;
        } else {
            return usage(argv[0]);
        }
    }

    return sim::runProgram("oxa_sim_itech_ac", [&] {
        // The simulator outlives the peer, whose thread calls it until the
        // peer is destroyed.
        sim::ItechAcSimulator simulator;
        testsupport::PtyPeer peer;
        if (ramp > 0.0) simulator.ramp(ramp);
        simulator.setOutput(outputOn);
        simulator.answerStateInWords(words);
        peer.serve(sim::echoing(common.verbose, [&](const std::string& request) { return simulator.handle(request); }));
        return sim::serveUntilStopped("ITECH IT7300 simulator", peer.path(), common);
    });
}
