// oxa_sim_keysight_e364xa: a simulated Keysight E364xA supply on a loopback
// TCP port or a pseudo-terminal, so that the plug-in can be tried without
// the instrument (see keysight_program.h for the options).
#include "tests/sim/common/program.h"
#include "tests/sim/keysight/e364xa_simulator.h"
#include "tests/sim/keysight/keysight_program.h"

int main(int argc, char** argv) {
    sim::blockStopSignals();
    sim::E364xaSimulator simulator;  // outlives the peer that calls it
    return sim::runKeysightProgram("oxa_sim_keysight_e364xa", "Keysight E364xA simulator", argc, argv, simulator);
}
