// A program using liboxphotometer that ends the usual C and C++ ways, run as
// a child process: it releases its meter and walks its device list from an
// atexit routine or from a static holder's destructor, or returns from main
// with both open (and a slow clean-up of its own, while the meter's thread
// goes on); or checks that the meter's thread leaves the host's signals to
// the host. The library is linked, or loaded after the host's clean-up
// was registered. The meter's port is missing (its API thread keeps
// retrying), or is a simulated photometer that sends nothing but frames with
// a bad CRC (each one a trace record).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "tests/host_endings/host_run.h"
#include "tests/sim/photometer/photometer_simulator.h"
#include "tests/support/photometer/meter_frames.h"
#include "tests/support/plugin.h"
#include "tests/support/process.h"
#include "tests/support/pty_peer.h"

using hostendings::count;
using hostendings::describe;
using oxtest::ProcessResult;
using oxtest::runProcess;
using oxtest::ScratchDir;

namespace {

struct EndingCase {
    const char* name;
    const char* host;    // linked or loading the library
    bool badFrames;      // else: the port is missing
    const char* ending;  // atexit, holder, open
};

void PrintTo(const EndingCase& c, std::ostream* out) {
    *out << c.name;
}

class PhotometerEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(PhotometerEnding, ExitsWithStatusZero) {
    const EndingCase& c = GetParam();
    ScratchDir dir;  // also an empty sysfs root: no USB ports listed
    std::string meter = dir.path() + "/missing-port";
    std::unique_ptr<testsupport::PtyPeer> peer;
    std::unique_ptr<sim::MeasurementStream> stream;
    if (c.badFrames) {
        peer = std::make_unique<testsupport::PtyPeer>();
        photometertest::MeasurementFrame frame;
        frame.badCrc = true;
        stream = std::make_unique<sim::MeasurementStream>(*peer, frame, 200.0);
        meter = peer->path();
    }
    const ProcessResult r = runProcess({c.host, meter, c.ending}, "", dir.path(), 20000,
                                       oxtest::filledFreesEnvironment({"OXA_SYSFS_ROOT=" + dir.path()}));
    if (stream) stream->stop();
    ASSERT_EQ(r.exitCode, 0) << describe(r);

    const std::string ending = c.ending;
    if (ending == "signals") {
        EXPECT_TRUE(hostendings::linesInOrder(r.out, {"signals held for the host", "handled 3"})) << describe(r);
        return;
    }
    if (ending == "open") return;
    // The release still traces through the library's logger, as before.
    EXPECT_EQ(count(r.out, "released from " + ending + ": 0\n"), 1u) << describe(r);
    EXPECT_EQ(count(r.out, "[trace]   API thread end\n"), 1u) << describe(r);
    EXPECT_EQ(count(r.out, "[trace]   Config avg:4 mode: 0\n"), 1u) << describe(r);
    EXPECT_EQ(count(r.out, "Release OXDeviceList \n"), 1u) << describe(r);
}

constexpr const char* linked = OXA_PHOTOMETER_EXIT_HOST;
constexpr const char* loaded = OXA_PHOTOMETER_EXIT_HOST_LOADED;

INSTANTIATE_TEST_SUITE_P(Endings, PhotometerEnding,
                         ::testing::Values(EndingCase{"missing_port_atexit", linked, false, "atexit"},
                                           EndingCase{"missing_port_holder", linked, false, "holder"},
                                           EndingCase{"bad_frames_atexit", linked, true, "atexit"},
                                           EndingCase{"bad_frames_holder", linked, true, "holder"},
                                           EndingCase{"bad_frames_open", linked, true, "open"},
                                           EndingCase{"bad_frames_signals", linked, true, "signals"},
                                           EndingCase{"loaded_missing_port_atexit", loaded, false, "atexit"},
                                           EndingCase{"loaded_missing_port_holder", loaded, false, "holder"},
                                           EndingCase{"loaded_bad_frames_atexit", loaded, true, "atexit"},
                                           EndingCase{"loaded_bad_frames_holder", loaded, true, "holder"},
                                           EndingCase{"loaded_bad_frames_open", loaded, true, "open"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
