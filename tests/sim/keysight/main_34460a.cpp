// oxa_sim_keysight_34460a: a simulated Keysight 34460A multimeter on a
// loopback TCP port or a pseudo-terminal, so that the plug-in can be tried
// without the instrument (see keysight_program.h for the options).
#include "tests/sim/common/program.h"
#include "tests/sim/keysight/keysight_program.h"
#include "tests/sim/keysight/m34460a_simulator.h"

int main(int argc, char** argv) {
    sim::blockStopSignals();
    sim::M34460aSimulator simulator;  // outlives the peer that calls it
    return sim::runKeysightProgram("oxa_sim_keysight_34460a", "Keysight 34460A simulator", argc, argv, simulator);
}
