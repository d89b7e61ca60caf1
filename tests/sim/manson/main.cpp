// oxa_sim_manson: a simulated Manson SDP or SSP series DC supply on a
// pseudo-terminal, so that the drivers can be tried without the instrument.
// Prints the device path to use as the driver's port and serves until
// interrupted.
//
//   oxa_sim_manson [--sdp | --ssp] [--address N] [--load OHMS] [--delay MS]
//                  [--link PATH] [--verbose]
//
//   --sdp / --ssp  which series (SDP by default)
//   --address N    the SDP's device address (0 by default)
//   --load OHMS    the resistive load on the output (100 by default)
//   --delay MS     answer every request this late
//   --link PATH    also make PATH a symlink to the device (for instance
//                  $OXA_PORT_DIR/COM3, so that the port "COM3" finds it)
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/sim/common/program.h"
#include "tests/sim/manson/manson_simulator.h"
#include "tests/support/pty_peer.h"

namespace {

int usage(const char* program) {
    std::cerr << "usage: " << program
              << " [--sdp | --ssp] [--address N] [--load OHMS] [--delay MS] [--link PATH] [--verbose]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    sim::blockStopSignals();
    sim::CommonOptions common;
    auto series = sim::MansonSimulator::Series::sdp;
    int address = 0, delayMs = 0;
    double load = 100.0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (sim::takeCommonOption(argc, argv, i, common)) {
            continue;
        } else if (arg == "--sdp") {
            series = sim::MansonSimulator::Series::sdp;
        } else if (arg == "--ssp") {
            series = sim::MansonSimulator::Series::ssp;
        } else if (arg == "--address" && i + 1 < argc) {
            address = std::atoi(argv[++i]);
            if (address < 0) return usage(argv[0]);
        } else if (arg == "--load" && i + 1 < argc) {
            load = std::atof(argv[++i]);
        } else if (arg == "--delay" && i + 1 < argc) {
            delayMs = std::atoi(argv[++i]);
            if (delayMs < 0) return usage(argv[0]);
        } else {
            return usage(argv[0]);
        }
    }

    const bool sdp = series == sim::MansonSimulator::Series::sdp;
    return sim::runProgram("oxa_sim_manson", [&] {
        // The simulator outlives the peer, whose thread calls it until the
        // peer is destroyed.
        sim::MansonSimulator simulator(series, address);
        testsupport::PtyPeer peer;
        simulator.setLoad(load);
        simulator.setReplyDelay(std::chrono::milliseconds(delayMs));
        peer.serve(sim::echoing(
                       common.verbose, [&](const std::string& request) { return simulator.handle(request); }, '\r'),
                   '\r');
        return sim::serveUntilStopped(sdp ? "Manson SDP simulator" : "Manson SSP simulator", peer.path(), common);
    });
}
