#pragma once
// The frame of the simulated Keysight programs: the instrument on a loopback
// TCP port (--tcp PORT, 0 for a free one; prints the VISA resource to use)
// or on a pseudo-terminal (--pty, the default; prints the device path, and
// --link PATH makes a link to it), plus the common options and modes.
//
//   oxa_sim_keysight_e364xa [--tcp PORT | --pty [--link PATH]] [--errors]
//                           [--delay MS] [--verbose]
#include <string>

#include "tests/sim/keysight/keysight_simulator.h"

namespace sim {

// Runs `simulator` as the program `program` until a stop signal; the exit code.
int runKeysightProgram(const std::string& program, const std::string& what, int argc, char** argv,
                       KeysightSimulator& simulator);

}  // namespace sim
