// oxa_sim_itech_dc: a simulated ITECH DC supply on a pseudo-terminal, so that
// the DC drivers can be tried without the instrument. Prints the device path
// to use as the driver's port and serves until interrupted.
//
//   oxa_sim_itech_dc [--link PATH] [--series 6300|6700|none] [--ramp V_PER_S]
//                    [--output-on] [--verbose]
//
//   --series   what "*IDN?" says: an IT6300 (three channels, the default), an
//              IT6700 (no channel selection), or nothing at all
#include <iostream>
#include <string>

#include "tests/sim/common/program.h"
#include "tests/sim/itech_dc/itech_dc_simulator.h"
#include "tests/support/pty_peer.h"

namespace {

int usage(const char* program) {
    std::cerr << "usage: " << program
              << " [--link PATH] [--series 6300|6700|none] [--ramp V_PER_S] [--output-on] [--verbose]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    sim::blockStopSignals();
    sim::CommonOptions common;
    sim::OutputOptions output;
    bool bad = false;
    auto series = sim::ItechDcSimulator::Series::it6300;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (sim::takeCommonOption(argc, argv, i, common) || sim::takeOutputOption(argc, argv, i, output, bad)) {
            continue;
        } else if (arg == "--series" && i + 1 < argc) {
            const std::string name = argv[++i];
            if (name == "6300")
                series = sim::ItechDcSimulator::Series::it6300;
            else if (name == "6700")
                series = sim::ItechDcSimulator::Series::it6700;
            else if (name == "none")
                series = sim::ItechDcSimulator::Series::unidentified;
            else
                return usage(argv[0]);
        } else {
            return usage(argv[0]);
        }
    }

    if (bad) return usage(argv[0]);

    return sim::runProgram("oxa_sim_itech_dc", [&] {
        // The simulator outlives the peer, whose thread calls it until the
        // peer is destroyed.
        sim::ItechDcSimulator simulator(series);
        testsupport::PtyPeer peer;
        if (output.ramp > 0.0) simulator.ramp(output.ramp);
        simulator.setOutput(output.outputOn);
        peer.serve(sim::echoing(common.verbose, [&](const std::string& request) { return simulator.handle(request); }));
        return sim::serveUntilStopped("ITECH DC simulator", peer.path(), common);
    });
}
