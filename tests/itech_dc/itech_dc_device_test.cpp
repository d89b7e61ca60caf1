// OXITechDC linked directly with its time constants shortened, for what
// would otherwise wait out seconds: silence, the error-queue drain, settling
// windows. The time limit stays patient wherever the supply answers and is
// shortened only for what is meant to time out. One source for both builds
// (OXA_ITECH_DC_LEGACY), each linked with its own framework profile.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "drivers/common/settle_output.h"
#include "drivers/itech_dc/oxitech_dc.h"
#include "tests/sim/itech_dc/itech_dc_simulator.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"
#include "tests/support/time_limited.h"

using namespace testsupport;
using namespace std::chrono_literals;
using oxtest::OutputCapture;

namespace {

constexpr bool legacy = OXA_ITECH_DC_LEGACY != 0;
const itech_dc::Build& build = legacy ? itech_dc::it6333b : itech_dc::it6300_6700;

constexpr int shortTimeoutMs = 50;

OXITechDC::Timing shortTiming() {
    OXITechDC::Timing t;
    t.timeoutMs = shortTimeoutMs;
    t.drainLimit = 200ms;
    t.settlePause = 20ms;
    return t;
}

OXITechDC::Timing patientTiming() {
    OXITechDC::Timing t = shortTiming();
    t.timeoutMs = oxtest::patientTimeoutMs;
    return t;
}

std::string configXml(const std::string& port) {
    return "<oxautomation><device><configuration><item name=\"port\">" + port +
           "</item><item name=\"voltageTolerance\">0.1</item></configuration></device></oxautomation>";
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

class Device : public ::testing::Test {
protected:
    void SetUp() override { dir.makeDir("automation"); }

    int setConfig(OXITechDC& target) {
        OutputCapture out(1);
        OutputCapture err(2);
        const int result = target.setConfig(configXml(peer.path()).c_str(), text);
        printed = out.take();
        printedErr = err.take();
        return result;
    }
    void connect() {
        supply.attach(peer);
        ASSERT_EQ(setConfig(*device), 0) << text;
    }
    int set(int id, double v) {
        PointValue value{};
        value.value = v;
        OutputCapture out(1);
        OutputCapture err(2);
        const int result = device->setValue(id, &value, text);
        printedErr = err.take();
        return result;
    }
    int get(int id, double& v) {
        PointValue value{};
        OutputCapture out(1);
        const int result = device->getValue(id, &value, text);
        v = value.value;
        return result;
    }
    std::unique_ptr<oxtest::TimeLimited<OXITechDC>> make(const OXITechDC::Timing& timing) {
        OutputCapture quiet(1);
        return std::make_unique<oxtest::TimeLimited<OXITechDC>>(build, timing);
    }

    oxtest::ScratchDir dir;
    sim::ItechDcSimulator supply;  // outlives the peer, whose thread calls it
    PtyPeer peer;
    std::unique_ptr<oxtest::TimeLimited<OXITechDC>> device = make(patientTiming());
    char text[OXA_ERROR_TEXT_SIZE] = "untouched";
    std::string printed, printedErr;
};

}  // namespace

TEST_F(Device, ClosedPortFailsAtOnce) {
    OXITechDC::Timing slow = shortTiming();
    slow.timeoutMs = 3000;
    auto closed = make(slow);
    const auto start = Clock::now();
    EXPECT_FALSE(closed->isConnected());
    PointValue value{};
    EXPECT_EQ(closed->getValue(0, &value, text), -1);
    value.value = 5.0;
    OutputCapture quiet(1);
    EXPECT_EQ(closed->setValue(5, &value, text), -1) << "settling ends when its first loop reading fails";
    EXPECT_LT(ms(Clock::now() - start), 3000);
    EXPECT_STREQ(text, "untouched");
}

TEST_F(Device, DrainLimitFailsOnlyWhereTheBuildSaysSo) {
    supply.floodErrors(-1);
    supply.setReplyDelay(5ms);
    supply.attach(peer);
    OXITechDC::Timing patient = shortTiming();
    patient.timeoutMs = 2000;  // every answer is the instrument's, not a time-out
    auto draining = make(patient);
    const auto start = Clock::now();
    if (legacy) {
        // 30 queries, no limit: setup goes on to remote mode, which the
        // flooded error queue refuses with its own line.
        EXPECT_EQ(setConfig(*draining), -1);
        EXPECT_STREQ(text, "-100,\"Command error\"");
        EXPECT_NE(printedErr.find("\n29 -100,\"Command error\"\n"), std::string::npos) << printedErr;
        EXPECT_EQ(printedErr.find("\n30 "), std::string::npos);
        EXPECT_NE(peer.received().find("SYSTEM:REMOTE"), std::string::npos);
    } else {
        EXPECT_EQ(setConfig(*draining), -1);
        EXPECT_GE(ms(Clock::now() - start), 200);
        EXPECT_LT(ms(Clock::now() - start), 200 + 3000) << "a busy machine adds its slow exchanges, seconds at most";
        EXPECT_STREQ(text, "-100,\"Command error\"");
        EXPECT_EQ(peer.received().find("SYSTEM:REMOTE"), std::string::npos) << "no remote mode after a failed drain";
    }
}

TEST_F(Device, SilentErrorQueue) {
    supply.setSilent(true);
    supply.attach(peer);
    device->setTimeLimit(shortTimeoutMs);
    if (legacy) {
        EXPECT_EQ(setConfig(*device), -1) << "remote mode cannot be confirmed";
        EXPECT_STREQ(text, "") << "the quiet error check leaves an empty reply";
        EXPECT_EQ(printedErr.substr(0, 4), "0 \n1") << printedErr;
    } else {
        EXPECT_EQ(setConfig(*device), -1);
        EXPECT_STREQ(text, "ITechDC communication error (receive response)");
    }
}

TEST_F(Device, SilentInstrumentFailsCommandsAndReads) {
    connect();
    supply.setSilent(true);
    device->setTimeLimit(shortTimeoutMs);
    peer.clear();
    EXPECT_EQ(set(0, 1.0), -1);
    EXPECT_STREQ(text, legacy ? "" : "ITechDC communication error (receive response)");
    const std::string attempt = "OUTPUT:STATE 1\nSYSTEM:ERROR?\n";
    peer.waitReceived(3 * attempt.size());  // the last request may still be on its way
    peer.settle();
    EXPECT_EQ(peer.received(), attempt + attempt + attempt);
    std::strcpy(text, "untouched");
    double v = 0;
    EXPECT_EQ(get(4, v), -1);
    EXPECT_STREQ(text, "untouched");
    EXPECT_FALSE(device->isConnected());
}

TEST_F(Device, HungUpLineFailsAtOnce) {
    supply.attach(peer);
    OXITechDC::Timing slow = shortTiming();
    slow.timeoutMs = 5000;
    auto patient = make(slow);
    ASSERT_EQ(setConfig(*patient), 0) << text;
    peer.hangUp();
    const auto start = Clock::now();
    PointValue value{};
    OutputCapture quiet(1);
    EXPECT_EQ(patient->getValue(4, &value, text), -1);
    EXPECT_LT(ms(Clock::now() - start), 2500) << "three attempts, none waiting for the time limit";
}

TEST_F(Device, ChannelsOfTheSimulatedSupply) {
    supply.setLoad(10.0);
    connect();
    EXPECT_TRUE(supply.state().remote);
    EXPECT_EQ(device->series(), 0);
    EXPECT_EQ(set(1, 2.0), 0) << text;
    EXPECT_EQ(set(0, 1.0), 0) << text;
    EXPECT_EQ(set(5, 12.0), 0) << text;
    double v = 0;
    ASSERT_EQ(get(1, v), 0);
    EXPECT_EQ(v, 2.0);
    ASSERT_EQ(get(3, v), 0);
    EXPECT_DOUBLE_EQ(v, 1.2);
    EXPECT_EQ(set(3, 0.5), 0) << "the current limit brings the output down: " << text;
    ASSERT_EQ(get(5, v), 0);
    EXPECT_DOUBLE_EQ(v, 5.0);
    EXPECT_EQ(supply.state().channel[1].programmedCurrent, 0.5);
    EXPECT_EQ(supply.state().channel[0].programmedCurrent, 5.0) << "channel 1 untouched";
    EXPECT_TRUE(device->isConnected());
}

TEST_F(Device, It6700HasNoChannels) {
    supply.setSeries(sim::ItechDcSimulator::Series::it6700);
    connect();
    EXPECT_EQ(device->series(), legacy ? 0 : 1);
    if (legacy) {
        // Never identified: the channel goes to the instrument, which has none.
        EXPECT_EQ(set(1, 2.0), -1);
        EXPECT_STREQ(text, "-113,\"Undefined header\"");
    } else {
        EXPECT_EQ(set(1, 2.0), -1);
        EXPECT_STREQ(text, "Operation not supported");
    }
}

TEST_F(Device, OutputThatStaysOutOfToleranceTimesOutAfterTheWindow) {
    // Every exchange is answered, however slowly a busy machine passes it
    // on: only the window is meant to run out.
    constexpr int windowMs = 100;
    device->setSettleWindow(std::chrono::milliseconds(windowMs));
    connect();
    supply.setOutput(true);
    supply.stickAt(9.5);
    const auto start = Clock::now();
    EXPECT_EQ(set(5, 10.0), -2);
    EXPECT_STREQ(text, "Value set timeout");
    const double elapsed = ms(Clock::now() - start);
    EXPECT_GE(elapsed, windowMs);
    EXPECT_LT(elapsed, drivers::settleWindowsAtMost * windowMs / 2)
        << "a reading that does not move must not restart the window";
}

TEST_F(Device, RampingOutputSettles) {
    // Every reading is answered, however slowly a busy machine passes it on.
    // The window, set apart from the time limit, is long enough that no
    // pause of a busy machine between two readings outlasts it.
    device->setSettleWindow(500ms);
    supply.setOutput(true);
    supply.ramp(10.0);  // 0 -> 10 V in 1 s, twice the window
    connect();
    EXPECT_EQ(set(5, 10.0), 0) << text;
}
