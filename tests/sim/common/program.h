#pragma once
// What every simulator program shares: the options --link and --verbose, the
// stop signals, the device path printed for the person (or test) that started
// it, the link made to it, and the echo of each exchange.
//
//   int main(int argc, char** argv) {
//       sim::blockStopSignals();          // before any thread exists
//       sim::CommonOptions common;
//       for (int i = 1; i < argc; ++i)
//           if (!sim::takeCommonOption(argc, argv, i, common) && ...) return usage();
//       return sim::runProgram("oxa_sim_x", [&] {
//           MySimulator simulator;        // outlives the peer that calls it
//           testsupport::PtyPeer peer;
//           peer.serve(sim::echoing(common.verbose, [&](auto& r) { return simulator.handle(r); }));
//           return sim::serveUntilStopped("X simulator", peer.path(), common);
//       });
//   }
#include <functional>
#include <string>
#include <vector>

#include "tests/support/pty_peer.h"

namespace sim {

struct CommonOptions {
    std::string link;  // --link PATH: also make PATH a symlink to the device
    bool verbose = false;
};

// The options of the simulated supplies' output: --ramp RATE (units per
// second, above 0) and --output-on.
struct OutputOptions {
    double ramp = 0.0;  // 0: the measurement follows at once
    bool outputOn = false;
};

// Takes argv[i] when it is an output option, moving i past its value; false
// for anything else. `bad` is set for --ramp without a rate above 0.
bool takeOutputOption(int argc, char** argv, int& i, OutputOptions& options, bool& bad);

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and in every thread
// it starts afterwards, so that only serveUntilStopped() takes them. Call it
// first in main.
void blockStopSignals();

// Takes argv[i] when it is a common option (--link PATH, --verbose), moving
// i past its value. False for anything else, and for --link without a path.
bool takeCommonOption(int argc, char** argv, int& i, CommonOptions& options);

// Links options.link to devicePath (when given; an older entry of that name
// is replaced), prints devicePath and then each of `moreLines` on standard
// output, says on standard error that `what` is serving when verbose, waits
// for a stop signal and removes the link. Returns the exit code: 0, or 1
// when the link cannot be made.
int serveUntilStopped(const std::string& what, const std::string& devicePath, const CommonOptions& options,
                      const std::vector<std::string>& moreLines = {});

// Runs a program's body; an exception becomes "<program>: <what>" on standard
// error and exit code 1.
int runProgram(const std::string& program, const std::function<int()>& body);

// The responder as it is, or, when verbose, one that also writes each request
// and its reply on standard error ("request" -> "reply", printable).
testsupport::PtyPeer::Responder echoing(bool verbose, testsupport::PtyPeer::Responder responder,
                                        char terminator = '\n');

}  // namespace sim
