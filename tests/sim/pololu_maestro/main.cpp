// oxa_sim_pololu_maestro: a simulated Pololu Maestro servo controller on a
// pseudo-terminal, so that the driver can be tried without the controller.
// Prints the device path to use as the driver's port and serves until
// interrupted.
//
//   oxa_sim_pololu_maestro [--link PATH] [--channels N] [--errors FLAGS]
//                          [--silent] [--cut] [--stray BYTE] [--verbose]
//
//   --link PATH     also make PATH a symlink to the device (for instance
//                   $OXA_PORT_DIR/COM4, so that the port "COM4" finds it)
//   --channels N    servo channels (24)
//   --errors FLAGS  error flags the first Get Errors reports (0x0010 ...)
//   --silent        answer nothing
//   --cut           stop every reply after its first byte
//   --stray BYTE    send this byte after every reply, unasked
//   --verbose       show each frame and reply in hex on standard error
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/sim/common/program.h"
#include "tests/sim/pololu_maestro/maestro_simulator.h"
#include "tests/support/pty_peer.h"

namespace {

int usage(const char* program) {
    std::cerr << "usage: " << program
              << " [--link PATH] [--channels N] [--errors FLAGS] [--silent] [--cut] [--stray BYTE] [--verbose]\n";
    return 2;
}

// A number in decimal or 0x hex, within [low, high].
bool number(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 0);
    return end != text && *end == '\0' && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv) {
    sim::blockStopSignals();
    sim::CommonOptions common;
    long channels = 24, errors = 0, stray = -1;
    bool silent = false, cut = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (sim::takeCommonOption(argc, argv, i, common)) continue;
        if (arg == "--channels" && i + 1 < argc) {
            if (!number(argv[++i], 1, 255, channels)) return usage(argv[0]);
        } else if (arg == "--errors" && i + 1 < argc) {
            if (!number(argv[++i], 0, 0xFFFF, errors)) return usage(argv[0]);
        } else if (arg == "--stray" && i + 1 < argc) {
            if (!number(argv[++i], 0, 0xFF, stray)) return usage(argv[0]);
        } else if (arg == "--silent") {
            silent = true;
        } else if (arg == "--cut") {
            cut = true;
        } else {
            return usage(argv[0]);
        }
    }

    return sim::runProgram("oxa_sim_pololu_maestro", [&] {
        // The simulator outlives the peer, whose thread calls it until the
        // peer is destroyed.
        sim::MaestroSimulator simulator(static_cast<int>(channels));
        simulator.setErrors(static_cast<uint16_t>(errors));
        simulator.setSilent(silent);
        simulator.cutReplies(cut);
        simulator.setStrayByte(static_cast<int>(stray));
        testsupport::PtyPeer peer;
        peer.serve(
            sim::echoingFrames(common.verbose, [&](const std::string& frame) { return simulator.handle(frame); }),
            &sim::MaestroSimulator::frameLength);
        return sim::serveUntilStopped("Pololu Maestro simulator", peer.path(), common);
    });
}
