// oxa_sim_tdklambda: a simulated TDK-Lambda supply on a pseudo-terminal, so
// that the driver can be tried without the instrument. Prints the device
// path to use as the driver's port and serves until interrupted.
//
//   oxa_sim_tdklambda [--link PATH] [--address N] [--crlf] [--ramp V_PER_S]
//                     [--output-on] [--verbose]
//
//   --address N   the bus address "ADR" must name (default 6)
//   --crlf        replies end in CR LF instead of CR
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/sim/common/program.h"
#include "tests/sim/tdklambda/tdklambda_simulator.h"
#include "tests/support/pty_peer.h"

namespace {

int usage(const char* program) {
    std::cerr << "usage: " << program
              << " [--link PATH] [--address N] [--crlf] [--ramp V_PER_S] [--output-on] [--verbose]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    sim::blockStopSignals();
    sim::CommonOptions common;
    sim::OutputOptions output;
    bool bad = false;
    int address = 6;
    bool crlf = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (sim::takeCommonOption(argc, argv, i, common) || sim::takeOutputOption(argc, argv, i, output, bad)) {
            continue;
        } else if (arg == "--address" && i + 1 < argc) {
            address = std::atoi(argv[++i]);
        } else if (arg == "--crlf") {
            crlf = true;
        } else {
            return usage(argv[0]);
        }
    }

    if (bad) return usage(argv[0]);

    return sim::runProgram("oxa_sim_tdklambda", [&] {
        // The simulator outlives the peer, whose thread calls it until the
        // peer is destroyed.
        sim::TdkLambdaSimulator simulator(address);
        testsupport::PtyPeer peer;
        if (output.ramp > 0.0) simulator.ramp(output.ramp);
        simulator.setOutput(output.outputOn);
        simulator.endRepliesWithLineFeed(crlf);
        peer.serve(sim::echoing(
                       common.verbose, [&](const std::string& request) { return simulator.handle(request); }, '\r'),
                   '\r');
        return sim::serveUntilStopped("TDK-Lambda simulator", peer.path(), common);
    });
}
