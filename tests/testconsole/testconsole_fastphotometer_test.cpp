// The console on the fast photometer plug-in over USB (the fake D2XX library
// in front of the simulated photometer): configure, read a point, quit with
// Q. Quitting leaves the plug-in loaded for the process's end, which stops
// the measurement and closes the device before the library's own teardown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/fastphotometer/fastphotometer_server.h"
#include "tests/sim/fastphotometer/fastphotometer_simulator.h"
#include "tests/support/fake_ftd2xx.h"
#include "tests/support/plugin.h"
#include "tests/support/process.h"

TEST(ConsoleOnFastPhotometer, QuitAfterMeasuringOverUsb) {
    oxtest::ScratchDir dir;
    dir.makeDir("automation");
    sim::FastPhotometerSimulator simulator;  // outlives the server that calls it
    sim::FastPhotometerServer server(simulator);
    const std::string log = dir.path() + "/d2xx.log";

    // The serial number, the ten other items as they are, point 0, quit.
    const std::string input = "y\nFP0042\n" + std::string(10, '\n') + "0\nQ\n";
    const oxtest::ProcessResult r = oxtest::runProcess(
        {OXA_TEST_BIN, FASTPHOTOMETER_PLUGIN}, input, dir.path(), 30000,
        {std::string("OXA_FTD2XX_LIBRARY=") + OXA_FAKE_FTD2XX,
         "OXA_FAKE_FTD2XX_DEVICES=FP0042|Fast photometer|" + server.ptyPath(), "OXA_FAKE_FTD2XX_LOG=" + log});

    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" Point: 0 <currentMean>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("~OXFastPhotometerDriver\n"), std::string::npos) << r.out;
    ASSERT_TRUE(simulator.waitForRequests(7));
    const auto requests = simulator.requests();
    const std::vector<std::uint8_t> stop = {0x55, 0xCC, 0x00, 0x00, 0x00, 0xDB, 0xFF};
    EXPECT_EQ(requests[requests.size() - 2].bytes, stop);
    EXPECT_EQ(requests.back().bytes, stop);
    const auto calls = testsupport::FakeD2xx::loggedCallsWithoutPolls(log);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"FT_ClrDtr", "FT_Close", "teardown"}));
}
