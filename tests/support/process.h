#pragma once
// Runs a program as an operator would: arguments, typed input, and what it
// printed on each stream, under a watchdog.
#include <string>
#include <vector>

namespace oxtest {

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal or the watchdog
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Starts argv[0] with the arguments, writes `input` to its standard input and
// closes it, and collects standard output and error until it exits. Killed
// after `timeoutMs`. `workingDir` empty: the current one.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::string& workingDir = "", int timeoutMs = 20000,
                         const std::vector<std::string>& extraEnvironment = {});

}  // namespace oxtest
