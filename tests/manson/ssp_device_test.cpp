// Manson::Ssp linked directly with a short time limit: the trace of a
// transaction that needs all its attempts, and both supplies driven against
// the simulator program a person runs.
#include <gtest/gtest.h>

#include "drivers/manson_sdp/oxsdp.h"
#include "drivers/manson_ssp/ssp.h"
#include "tests/manson/manson_documents.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sim_program.h"

using namespace testsupport;
using oxtest::OutputCapture;

namespace {

// Per-attempt limit in milliseconds, so three silent attempts cost well under a second.
constexpr int shortTimeoutMs = 100;

// Configures either device type with only a port and address 2, silencing standard output during
// setConfig, and returns setConfig's result.
template <class Device>
int configure(Device& device, const std::string& port, char* text) {
    OutputCapture quiet(1);
    const std::string xml = oxtest::mansonConfig({{"port", port}, {"address", "2"}});
    return device.setConfig(xml.c_str(), text);
}

}  // namespace

TEST(SspDevice, OneRequestLineForThreeAttempts) {
    oxtest::ScratchDir dir;
    PtyPeer peer;
    Manson::Ssp device{shortTimeoutMs};
    char text[OXA_ERROR_TEXT_SIZE] = "untouched";
    ASSERT_EQ(configure(device, peer.path(), text), 0) << text;
    // The query succeeds on its third attempt; the command stays silent on all three and fails.
    // The captured standard error names each request once.
    peer.play({{"GETD3\r", silence()},
               {"GETD3\r", silence()},
               {"GETD3\r", answer("12345678\rOK\r")},
               {"CURR30150\r", silence()},
               {"CURR30150\r", silence()},
               {"CURR30150\r", silence()}});
    PointValue value{};
    OutputCapture err(2);
    EXPECT_EQ(device.getValue(3, &value, text), 0);
    // GETD3 answered "12345678" gives point 3 the last four digits over 100: 5678/100 = 56.78.
    EXPECT_DOUBLE_EQ(value.value, 56.78);
    value.value = 1.5;
    // With preset 3, 1.5 A becomes CURR30150: the preset digit, then 0150 at scale 100.
    EXPECT_EQ(device.setValue(3, &value, text), -1);
    EXPECT_EQ(err.take(), "REQUEST GETD3\r\nRESPONSE 12345678\nREQUEST CURR30150\r\n");
    EXPECT_STREQ(text, "untouched");
    EXPECT_TRUE(peer.verify());
}

TEST(MansonSimulatorProgram, ServesBothSeries) {
    oxtest::ScratchDir dir;
    char text[OXA_ERROR_TEXT_SIZE] = "";
    {
        auto program = oxtest::startSimulator(OXA_SIM_MANSON_PROGRAM, {"--sdp", "--address", "2", "--load", "4"});
        ASSERT_FALSE(program.path.empty());
        OXSdp sdp{shortTimeoutMs};
        ASSERT_EQ(configure(sdp, program.path, text), 0) << text;
        PointValue value{};
        value.value = 8.0;
        EXPECT_EQ(sdp.setValue(5, &value, text), 0);
        value.value = 1.0;
        EXPECT_EQ(sdp.setValue(3, &value, text), 0);
        EXPECT_EQ(sdp.setValue(0, &value, text), 0);
        EXPECT_EQ(sdp.getValue(2, &value, text), 0);
        // 8 V into 4 ohms would draw 2 A, so the 1 A limit holds the output at 1 A × 4 ohms = 4 V,
        // the value point 6 reads.
        EXPECT_EQ(value.value, 1.0) << "8 V into 4 ohms is above 1 A: constant current";
        EXPECT_EQ(sdp.getValue(6, &value, text), 0);
        EXPECT_DOUBLE_EQ(value.value, 4.0);
        EXPECT_EQ(oxtest::stopSimulator(program), 0);
    }
    {
        auto program = oxtest::startSimulator(OXA_SIM_MANSON_PROGRAM, {"--ssp"});
        ASSERT_FALSE(program.path.empty());
        Manson::Ssp ssp{shortTimeoutMs};
        ASSERT_EQ(configure(ssp, program.path, text), 0) << text;
        OutputCapture quiet(2);
        EXPECT_TRUE(ssp.isConnected());
        PointValue value{};
        EXPECT_EQ(ssp.getValue(1, &value, text), 0);
        EXPECT_EQ(value.value, 3.0);
        EXPECT_EQ(oxtest::stopSimulator(program), 0);
    }
}
