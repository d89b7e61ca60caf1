/*
 * Parses the Keysight programs' options and sets the simulator's faults before anything is served.
 * Inside runProgram it then builds one peer, either a loopback TCP port or a pseudo-terminal,
 * which sends every request through simulator.answer() until a stop signal.
 */
#include "tests/sim/keysight/keysight_program.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "tests/sim/common/program.h"

namespace sim {

namespace {

// Prints the options and returns exit code 2, which every rejected argument passes back from main.
int usage(const std::string& program) {
    std::cerr << "usage: " << program
              << " [--tcp PORT | --pty [--link PATH]] [--errors] [--delay MS] [--verbose]\n"
                 "  --tcp PORT   serve on 127.0.0.1:PORT (0: a free port) and print the VISA resource\n"
                 "  --pty        serve on a pseudo-terminal and print its path (the default)\n"
                 "  --errors     the error queue never empties\n"
                 "  --delay MS   answer every request MS milliseconds late\n";
    return 2;
}

}  // namespace

int runKeysightProgram(const std::string& program, const std::string& what, int argc, char** argv,
                       KeysightSimulator& simulator) {
    CommonOptions common;
    int tcpPort = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (takeCommonOption(argc, argv, i, common)) {
            continue;
        } else if (arg == "--tcp" && i + 1 < argc) {
            char* end = nullptr;
            // The whole argument must be a number in 0..65535; 0 lets the peer take any free port.
            const long port = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || port < 0 || port > 65535) return usage(program);
            tcpPort = static_cast<int>(port);
        } else if (arg == "--pty") {
            // Whichever of --tcp and --pty comes later wins.
            tcpPort = -1;
        } else if (arg == "--errors") {
            simulator.floodErrors(-1);
        } else if (arg == "--delay" && i + 1 < argc) {
            const int ms = std::atoi(argv[++i]);
            if (ms < 0) return usage(program);
            simulator.setReplyDelay(std::chrono::milliseconds(ms));
        } else {
            return usage(program);
        }
    }
    if (tcpPort >= 0 && !common.link.empty()) return usage(program);  // a link names a device, not a port

    return runProgram(program, [&] {
        std::unique_ptr<testsupport::InstrumentPeer> peer;
        std::string where;
        if (tcpPort >= 0) {
            // The resource is built from tcp->port(), so with port 0 it names the port actually
            // bound.
            auto tcp = std::make_unique<testsupport::TcpPeer>(tcpPort);
            where = "TCPIP0::" + std::string(testsupport::TcpPeer::address) + "::" + std::to_string(tcp->port()) +
                    "::SOCKET";
            peer = std::move(tcp);
        } else {
            auto pty = std::make_unique<testsupport::PtyPeer>();
            where = pty->path();
            peer = std::move(pty);
        }
        // The handler holds the caller's simulator by reference, so that simulator has to outlive
        // the peer.
        peer->serve(echoing(common.verbose, [&](const std::string& request) { return simulator.answer(request); }));
        return serveUntilStopped(what, where, common);
    });
}

}  // namespace sim
