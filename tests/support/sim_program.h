#pragma once
// A simulator program (tests/sim/) started in the background as a person
// would start it, for the tests that drive a plug-in against the program
// itself rather than the simulator library.
#include <string>
#include <vector>

namespace oxtest {

struct SimulatorProgram {
    int pid = 0;                     // 0 when it could not be started
    std::vector<std::string> lines;  // its first lines of standard output
    // The first line: the device path every simulator program prints first
    // (empty when it printed none in time).
    std::string path;
};

// Starts `program` with `arguments` and reads the first `lines` lines it
// prints on standard output (its pseudo-terminal's path, a TCP port, ...),
// waiting at most `timeoutMs` for them. What it prints after them is not
// read; its standard error is the caller's.
SimulatorProgram startSimulator(const std::string& program, const std::vector<std::string>& arguments,
                                size_t lines = 1, int timeoutMs = 5000);

// Opens the serial device `path` (a simulator's pseudo-terminal, or a link
// to it), sends `request` and returns what comes back up to and including
// `terminator`, waiting at most `timeoutMs` in all; closes it again. Empty
// when it cannot be opened.
std::string askDevice(const std::string& path, const std::string& request, char terminator = '\n',
                      int timeoutMs = 5000);

// Sends `signal` (SIGTERM by default) and waits for the program to end.
// Returns its exit code, or -1 when it did not exit normally (killed, or no
// program). The program is forgotten either way.
int stopSimulator(SimulatorProgram& program, int signal = 15);

}  // namespace oxtest
