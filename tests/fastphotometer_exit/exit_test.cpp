// A host that ends with the fast photometer plug-in connected over USB: it
// returns from main, calls exit, or unloads the plug-in. Whichever way, the
// photometer gets the stop pair, the D2XX device is closed once as the last
// of its calls, before the library's own teardown, and the host ends with
// status 0. The fake D2XX library logs every call to a file, as the host
// process is gone when the test looks.
#include "tests/fastphotometer_plugin/plugin_fixture.h"
#include "tests/support/fake_ftd2xx.h"
#include "tests/support/process.h"

using namespace plugintest;
using Lines = std::vector<std::string>;

namespace {

Lines lastOf(const Lines& lines, size_t count) {
    return Lines(lines.end() - static_cast<long>(std::min(count, lines.size())), lines.end());
}

}  // namespace

TEST(UsbHostEnds, StopsClosesAndExitsCleanly) {
    for (const char* ending : {"return", "exit", "unload"}) {
        SCOPED_TRACE(ending);
        oxtest::ScratchDir dir;
        dir.makeDir("automation");
        Photometer photometer;
        const std::string log = dir.path() + "/d2xx.log";
        const auto r =
            oxtest::runProcess({OXA_EXIT_USB_HOST, OXA_FASTPHOTOMETER_PLUGIN, ending}, "", dir.path(), 30000,
                               oxtest::filledFreesEnvironment(
                                   {std::string("OXA_FTD2XX_LIBRARY=") + OXA_FAKE_FTD2XX,
                                    "OXA_FAKE_FTD2XX_DEVICES=FP0042|Fast photometer|" + photometer.server.ptyPath(),
                                    "OXA_FAKE_FTD2XX_LOG=" + log}));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("usb host: measuring"), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.out.find("Disconnecting from OXFastPhotometer\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("~OXFastPhotometerDriver\n"), std::string::npos) << r.out;

        EXPECT_TRUE(photometer.simulator.waitForRequests(7));
        EXPECT_EQ(photometer.requests(),
                  (Lines{kReadBanks[0], kReadBanks[1], kReadBanks[2], kReadBanks[3], kStart125k, kStop, kStop}));

        // Four bank reads, the start and the stop pair went out; then the
        // device closed, and nothing came after the library's teardown.
        const Lines calls = testsupport::FakeD2xx::loggedCallsWithoutPolls(log);
        EXPECT_EQ(lastOf(calls, 6),
                  (Lines{"FT_Write 7", "FT_Write 7", "FT_Write 7", "FT_ClrDtr", "FT_Close", "teardown"}));
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "FT_Close"), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "FT_OpenEx FP0042 1"), 1);
    }
}
