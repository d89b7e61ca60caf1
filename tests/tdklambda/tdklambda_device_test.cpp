// OXTdkLambda linked directly with its time limit shortened: silence, lost
// replies inside the settling loop, overlong replies.
#include <gtest/gtest.h>

#include "drivers/common/settle_output.h"
#include "drivers/tdklambda/oxtdklambda.h"
#include "drivers/tdklambda/tdklambda_protocol.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"
#include "tests/support/time_limited.h"

using namespace testsupport;
using namespace std::chrono_literals;
using oxtest::OutputCapture;

namespace {

OXTdkLambda::Timing shortTiming() {
    OXTdkLambda::Timing t;
    t.timeoutMs = 50;
    t.settlePause = 20ms;
    return t;
}

// For one call whose conversation holds answered and lost replies alike:
// long enough for a busy machine's slow answer, short enough to wait out the
// lost one. The settling window is set apart then, patient: it is not what
// such a call is meant to run into.
constexpr int mixedTimeoutMs = 1000;
constexpr std::chrono::milliseconds patientWindow{oxtest::patientTimeoutMs};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

class Device : public ::testing::Test {
protected:
    void SetUp() override {
        dir.makeDir("automation");
        peer.play({{"ADR 6\r", answer("OK\r")}});
        const std::string xml = "<oxautomation><device><configuration><item name=\"port\">" + peer.path() +
                                "</item></configuration></device></oxautomation>";
        // Meant to succeed: under the patient limit, then the test's own.
        device.setTimeLimit(oxtest::patientTimeoutMs);
        int configured = -1;
        {
            OutputCapture quiet(1);  // ended before the checks, which print their failures there
            configured = device.setConfig(xml.c_str(), text);
        }
        device.setTimeLimit(shortTiming().timeoutMs);
        ASSERT_EQ(configured, 0) << text;
        ASSERT_TRUE(peer.verify());
        peer.clear();
    }
    int set(int id, double v) {
        PointValue value{};
        value.value = v;
        OutputCapture out(1);
        return device.setValue(id, &value, text);
    }
    int get(int id, double& v) {
        PointValue value{};
        const int result = device.getValue(id, &value, text);
        v = value.value;
        return result;
    }

    oxtest::ScratchDir dir;
    PtyPeer peer;
    oxtest::TimeLimited<OXTdkLambda> device{shortTiming()};
    char text[OXA_ERROR_TEXT_SIZE] = "untouched";
};

}  // namespace

TEST_F(Device, QueryTriesThreeTimesAndOverlongRepliesFailAtOnce) {
    peer.play({{"OUT?\r", silence()}, {"OUT?\r", answer(std::string(300, 'x'))}, {"OUT?\r", silence()}});
    double v = 7;
    EXPECT_EQ(get(0, v), -1);
    EXPECT_STREQ(text, "untouched");
    EXPECT_TRUE(peer.verify());
}

TEST_F(Device, OneLostReplyEndsTheSettlingWrite) {
    peer.play({{"PV 5\r", answer("OK\r")}, {"MV?\r", answer("0.000\r")}, {"MV?\r", silence()}});
    device.setTimeLimit(mixedTimeoutMs);
    device.setSettleWindow(patientWindow);
    const auto start = Clock::now();
    EXPECT_EQ(set(3, 5.0), -1);
    EXPECT_LT(ms(Clock::now() - start), patientWindow.count()) << "ended by the lost reply, not by the window";
    EXPECT_STREQ(text, "untouched");
    EXPECT_TRUE(peer.verify()) << "the number read has one attempt";
}

TEST_F(Device, UnacknowledgedSetCommandStillSettles) {
    // The readings decide: a refused PV with the output already there is 0.
    peer.play({{"PV 5\r", answer("E01\r")},
               {"PV 5\r", silence()},
               {"PV 5\r", answer("E01\r")},
               {"MV?\r", answer("5.000\r")},
               {"MV?\r", answer("5.000\r")}});
    device.setTimeLimit(mixedTimeoutMs);
    device.setSettleWindow(patientWindow);
    EXPECT_EQ(set(3, 5.0), 0);
    EXPECT_TRUE(peer.verify());
}

TEST_F(Device, StuckReadingTimesOutAfterTheWindow) {
    peer.serve([](const std::string& request) { return answer(request == "MV?" ? "1.000\r" : "OK\r"); }, '\r');
    // Every reading is answered, however slowly a busy machine passes it on:
    // only the window is meant to run out.
    constexpr int windowMs = 100;
    device.setTimeLimit(oxtest::patientTimeoutMs);
    device.setSettleWindow(std::chrono::milliseconds(windowMs));
    const auto start = Clock::now();
    EXPECT_EQ(set(3, 5.0), -2);
    const double elapsed = ms(Clock::now() - start);
    EXPECT_STREQ(text, "Value set timeout");
    EXPECT_GE(elapsed, windowMs);
    EXPECT_LT(elapsed, drivers::settleWindowsAtMost * windowMs / 2)
        << "a reading that does not move must not restart the window";
    peer.serve(nullptr);
}

TEST(TdkLambdaProtocol, ReplyText) {
    const std::pair<std::string, std::string> cases[] = {
        {"5.000\r", "5.000\r"},
        {"5.000\r\n", "5.000\r"},
        {"\n5.000\r", "5.000\r"},
        {"\n\n5\r\nrest", "5\r"},
        {"\n", ""},
        {"", ""},
        {"OK\r", "OK\r"},
        {"a\nb\r", "a"},
    };
    for (const auto& [received, reply] : cases) EXPECT_EQ(tdklambda::replyText(received), reply) << printable(received);
    EXPECT_TRUE(tdklambda::acknowledged("OK\r"));
    EXPECT_FALSE(tdklambda::acknowledged("E01\r"));
    EXPECT_EQ(tdklambda::switchValue("ON\r"), 1.0);
    EXPECT_EQ(tdklambda::switchValue("OFF\r"), 0.0) << "contains O, F, F: no ON";
    EXPECT_EQ(tdklambda::switchValue("OK\r"), 0.0);
}
