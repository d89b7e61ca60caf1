// oxa_sim_itech_pm: a simulated ITECH IT9120 series power meter on a
// pseudo-terminal, so that the power meter plug-ins can be tried without the
// instrument. Prints the device path to use as the driver's port and serves
// until interrupted.
//
//   oxa_sim_itech_pm [--link PATH] [--verbose]
//
//   --link PATH   also make PATH a symlink to the device (for instance
//                 $OXA_PORT_DIR/COM4, so that the port "COM4" finds it)
//   --verbose     show each request and reply on standard error
#include <iostream>
#include <string>

#include "tests/sim/common/program.h"
#include "tests/sim/itech_pm/itech_pm_simulator.h"
#include "tests/support/pty_peer.h"

int main(int argc, char** argv) {
    sim::blockStopSignals();
    sim::CommonOptions common;
    for (int i = 1; i < argc; ++i) {
        if (!sim::takeCommonOption(argc, argv, i, common)) {
            std::cerr << "usage: " << argv[0] << " [--link PATH] [--verbose]\n";
            return 2;
        }
    }

    return sim::runProgram("oxa_sim_itech_pm", [&] {
        // The simulator outlives the peer, whose thread calls it until the
        // peer is destroyed.
        sim::ItechPmSimulator simulator;
        testsupport::PtyPeer peer;
        peer.serve(sim::echoing(common.verbose, [&](const std::string& request) { return simulator.handle(request); }));
        return sim::serveUntilStopped("ITECH IT9120 simulator", peer.path(), common);
    });
}
