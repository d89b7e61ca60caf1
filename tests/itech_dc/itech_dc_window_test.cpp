// The DC plug-ins' real settling window: the product's 10 s, through the
// exports, against a simulated supply whose output is stuck (label slow).
#include <gtest/gtest.h>

#include "tests/sim/itech_dc/itech_dc_simulator.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"

using namespace testsupport;
using oxtest::OutputCapture;

TEST(ItechDcWindow, StuckOutputTimesOutTenSecondsAfterTheStart) {
    oxtest::ScratchDir dir;
    sim::ItechDcSimulator supply;  // outlives the peer, whose thread calls it
    PtyPeer peer;
    supply.attach(peer);
    OutputCapture quiet(1);
    oxtest::Plugin plugin(OXA_ITECH_DC_PLUGIN);
    ASSERT_EQ(plugin.setConfig("<oxautomation><device><configuration><item name=\"port\">" + peer.path() +
                               "</item></configuration></device></oxautomation>"),
              0);
    supply.setOutput(true);
    supply.stickAt(3.0);
    std::string error;
    const auto start = Clock::now();
    EXPECT_EQ(plugin.setValue(5, 12.0, &error), -2);
    const double elapsed = seconds(Clock::now() - start);
    EXPECT_EQ(error, "Value set timeout");
    EXPECT_GE(elapsed, 10.0);
    // A busy machine adds its slow exchanges around the window, seconds at
    // most; a longer call has a longer window, or one that readings which
    // do not move have restarted.
    EXPECT_LT(elapsed, 10.0 + 4.0);
    EXPECT_EQ(supply.state().channel[0].programmedVoltage, 12.0) << "the target stays programmed";
}
