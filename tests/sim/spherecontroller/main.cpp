// oxa_sim_spherecontroller: a simulated two-relay sphere controller on a
// pseudo-terminal, so that the driver can be tried without the controller.
// Prints the device path to use as the driver's port and serves until
// interrupted.
//
//   oxa_sim_spherecontroller [--link PATH] [--relay1-on] [--relay2-on]
//                            [--answer BYTE] [--silent] [--stray BYTE]
//                            [--verbose]
//
//   --link PATH    also make PATH a symlink to the device (for instance
//                  $OXA_PORT_DIR/COM2, so that the port "COM2" finds it)
//   --answer BYTE  answer every state request with this byte (49 is "1")
//   --silent       answer nothing, switch nothing
//   --stray BYTE   send this byte after every answer, unasked
//   --verbose      show each switch and state answer on standard error
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/sim/common/program.h"
#include "tests/sim/spherecontroller/sphere_simulator.h"
#include "tests/support/pty_peer.h"

namespace {

int usage(const char* program) {
    std::cerr << "usage: " << program
              << " [--link PATH] [--relay1-on] [--relay2-on] [--answer BYTE] [--silent] [--stray BYTE] [--verbose]\n";
    return 2;
}

// A byte value in decimal or 0x hex.
bool byteValue(const char* text, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 0);
    return end != text && *end == '\0' && value >= 0 && value <= 0xFF;
}

}  // namespace

int main(int argc, char** argv) {
    sim::blockStopSignals();
    sim::CommonOptions common;
    bool relay1 = false, relay2 = false, silent = false;
    long answer = -1, stray = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (sim::takeCommonOption(argc, argv, i, common)) continue;
        if (arg == "--relay1-on") {
            relay1 = true;
        } else if (arg == "--relay2-on") {
            relay2 = true;
        } else if (arg == "--answer" && i + 1 < argc) {
            if (!byteValue(argv[++i], answer)) return usage(argv[0]);
        } else if (arg == "--stray" && i + 1 < argc) {
            if (!byteValue(argv[++i], stray)) return usage(argv[0]);
        } else if (arg == "--silent") {
            silent = true;
        } else {
            return usage(argv[0]);
        }
    }

    return sim::runProgram("oxa_sim_spherecontroller", [&] {
        // The simulator outlives the peer, whose thread calls it until the
        // peer is destroyed.
        sim::SphereSimulator simulator;
        simulator.setRelay(1, relay1);
        simulator.setRelay(2, relay2);
        simulator.setAnswer(static_cast<int>(answer));
        simulator.setStrayByte(static_cast<int>(stray));
        simulator.setSilent(silent);
        if (common.verbose) simulator.observe([](const std::string& event) { std::cerr << event << std::endl; });
        testsupport::PtyPeer peer;
        simulator.attach(peer);
        return sim::serveUntilStopped("Sphere controller simulator", peer.path(), common);
    });
}
