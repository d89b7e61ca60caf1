// OXITechAC linked directly, with its time constants shortened, for the
// behaviours that would otherwise wait out seconds: time limits on the line,
// the error-queue drain limit, settling of a moving output. The time limit
// stays patient wherever the supply answers and is shortened only for what
// is meant to time out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "drivers/common/settle_output.h"
#include "drivers/itech_ac/itech_ac_protocol.h"
#include "drivers/itech_ac/oxitech_ac.h"
#include "tests/sim/itech_ac/itech_ac_simulator.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"
#include "tests/support/time_limited.h"

using namespace testsupport;
using namespace std::chrono_literals;
using oxtest::OutputCapture;

namespace {

constexpr int shortTimeoutMs = 50;

OXITechAC::Timing shortTiming() {
    OXITechAC::Timing t;
    t.timeoutMs = shortTimeoutMs;
    t.drainLimit = 200ms;
    t.settlePause = 20ms;
    return t;
}

OXITechAC::Timing patientTiming() {
    OXITechAC::Timing t = shortTiming();
    t.timeoutMs = oxtest::patientTimeoutMs;
    return t;
}

std::string configXml(const std::string& port) {
    return "<oxautomation><device><configuration>"
           "<item name=\"port\">" +
           port +
           "</item><item name=\"baudrate\">115200</item>"
           "<item name=\"voltageTolerance\">0.1</item>"
           "</configuration></device></oxautomation>";
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

class Device : public ::testing::Test {
protected:
    void SetUp() override { dir.makeDir("automation"); }

    int setConfig(const std::string& xml) { return setConfig(device, xml); }
    int setConfig(OXITechAC& target, const std::string& xml) {
        OutputCapture out(1);
        OutputCapture err(2);
        int result = target.setConfig(xml.c_str(), text);
        printedErr = err.take();
        return result;
    }
    // Brings the device up against the simulator.
    void connect() {
        supply.attach(peer);
        ASSERT_EQ(setConfig(configXml(peer.path())), 0) << text;
    }
    int set(int id, double v) {
        PointValue value{};
        value.value = v;
        OutputCapture out(1);
        return device.setValue(id, &value, text);
    }
    int get(int id, double& v) {
        PointValue value{};
        int result = device.getValue(id, &value, text);
        v = value.value;
        return result;
    }

    oxtest::ScratchDir dir;
    sim::ItechAcSimulator supply;  // outlives the peer, whose thread calls it
    PtyPeer peer;
    oxtest::TimeLimited<OXITechAC> device{patientTiming()};
    char text[OXA_ERROR_TEXT_SIZE] = "untouched";
    std::string printedErr;
};

}  // namespace

TEST_F(Device, PointsFailAtOnceBeforeTheFirstConfiguration) {
    // Long time limits, so that waiting for even one of them shows.
    OXITechAC::Timing slow = shortTiming();
    slow.timeoutMs = 3000;
    OutputCapture quiet(1);
    OXITechAC closed(slow);
    const auto start = Clock::now();
    PointValue value{};
    EXPECT_EQ(closed.getValue(0, &value, text), -1);
    value.value = 10.0;
    EXPECT_EQ(closed.setValue(2, &value, text), -1);
    EXPECT_EQ(closed.setValue(3, &value, text), -1) << "settling ends when its first loop reading fails";
    EXPECT_LT(ms(Clock::now() - start), 3000) << "a closed port does not wait for time limits";
    EXPECT_FALSE(closed.isConnected());
    EXPECT_STREQ(text, "untouched");
}

TEST_F(Device, ErrorsPastTheDrainLimitFailSetup) {
    // A generous time limit per read: the last answer before the drain limit
    // must be the instrument's, not a time-out of a loaded machine.
    OXITechAC::Timing patient = shortTiming();
    patient.timeoutMs = 2000;
    OutputCapture quiet(1);
    OXITechAC draining(patient);
    quiet.take();
    supply.floodErrors(-1);
    supply.setReplyDelay(5ms);
    supply.attach(peer);
    const auto start = Clock::now();
    EXPECT_EQ(setConfig(draining, configXml(peer.path())), -1);
    const double elapsed = ms(Clock::now() - start);
    EXPECT_GE(elapsed, 200);
    // A busy machine adds its slow exchanges, seconds at most.
    EXPECT_LT(elapsed, 200 + 3000);
    EXPECT_STREQ(text, "-100,\"Command error\"");
    EXPECT_EQ(printedErr.rfind("0 -100,\"Command error\"\n", 0), 0u) << printedErr;
    // At most 40 answers fit into the drain limit, whatever the load.
    EXPECT_EQ(printedErr.find("\n99 "), std::string::npos) << "the drain ends at its limit, not after 100 queries";
}

TEST_F(Device, SilentErrorQueueFailsSetupAfterTheDrainLimit) {
    supply.setSilent(true);
    supply.attach(peer);
    device.setTimeLimit(shortTimeoutMs);
    const auto start = Clock::now();
    EXPECT_EQ(setConfig(configXml(peer.path())), -1);
    const double elapsed = ms(Clock::now() - start);
    EXPECT_GE(elapsed, 200);
    // A busy machine adds its slow exchanges, seconds at most; 100 silent
    // queries would take 5 s.
    EXPECT_LT(elapsed, 200 + 3000);
    EXPECT_EQ(printedErr.find("\n99 "), std::string::npos) << "the drain ends at its limit, not after 100 queries";
    EXPECT_STREQ(text, "ITechAC communication error (receive response)");
    EXPECT_NE(printedErr.find("ITechAC communication error (receive response)\n0 ITechAC communication error "
                              "(receive response)\n"),
              std::string::npos)
        << printedErr;
}

TEST_F(Device, SilentInstrumentFailsCommandsWithoutText) {
    connect();
    supply.setSilent(true);
    device.setTimeLimit(shortTimeoutMs);
    peer.clear();
    const auto start = Clock::now();
    std::strcpy(text, "untouched");
    EXPECT_EQ(set(0, 1.0), -1);
    EXPECT_GE(ms(Clock::now() - start), 3 * 50);
    EXPECT_STREQ(text, "untouched");
    const std::string attempt = "OUTPUT:STATE 1\nSYSTEM:ERROR?\n";
    peer.waitReceived(3 * attempt.size());  // the last request may still be on its way
    peer.settle();
    EXPECT_EQ(peer.received(), attempt + attempt + attempt);
    EXPECT_FALSE(device.isConnected());
}

TEST_F(Device, OutputThatKeepsMovingIsWaitedFor) {
    // The window, set apart from the patient time limit: long enough that no
    // pause of a busy machine between two readings outlasts it. The supply
    // calms down only after two windows.
    constexpr int windowMs = 500;
    connect();
    device.setSettleWindow(std::chrono::milliseconds(windowMs));
    supply.setOutput(true);
    supply.oscillate(0.5);  // every reading 1 V away from the last: never within 0.1 V
    const auto start = Clock::now();
    std::thread calm([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * windowMs));
        supply.trackInstantly();
    });
    EXPECT_EQ(set(3, 100.0), 0) << text;
    calm.join();
    EXPECT_GE(ms(Clock::now() - start), 2 * windowMs) << "the window restarted with every movement";
}

TEST_F(Device, OutputThatStaysOutOfToleranceTimesOut) {
    connect();
    supply.setOutput(true);
    supply.stickAt(99.5);
    // Every reading is answered, however slowly a busy machine passes it on:
    // only the window is meant to run out.
    constexpr int windowMs = 100;
    device.setSettleWindow(std::chrono::milliseconds(windowMs));
    const auto start = Clock::now();
    EXPECT_EQ(set(3, 100.0), -2);
    EXPECT_STREQ(text, "Value set timeout");
    const double elapsed = ms(Clock::now() - start);
    EXPECT_GE(elapsed, windowMs) << "one window";
    EXPECT_LT(elapsed, drivers::settleWindowsAtMost * windowMs / 2)
        << "a reading that does not move must not restart the window";
}

TEST_F(Device, ReadsTheSimulatedSupply) {
    connect();
    EXPECT_TRUE(supply.state().remote);
    supply.setLoad(100.0, 0.5);
    EXPECT_EQ(set(0, 1.0), 0);
    EXPECT_EQ(set(3, 230.0), 0);
    EXPECT_EQ(set(9, 2.0), 0);
    double v = 0;
    const std::pair<int, double> expected[] = {{0, 1.0}, {1, 2.3}, {2, 230.0}, {3, 230.0}, {4, 264.5}, {5, 529.0},
                                               {6, 0.5}, {7, 0.0}, {8, 50.0},  {9, 2.0},   {10, 0.0}};
    for (const auto& [id, value] : expected) {
        ASSERT_EQ(get(id, v), 0) << id;
        EXPECT_DOUBLE_EQ(v, value) << id;
    }
    EXPECT_TRUE(device.isConnected());
}

TEST(ItechAcProtocol, DimmerModeTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, const char*> cases[] = {
        {0.0, "OFF"},   {-0.99, "OFF"},   {0.99, "OFF"},   {1.0, "LEAD"},    {1.999, "LEAD"},
        {2.0, "TRAIL"}, {2.999, "TRAIL"}, {3.0, nullptr},  {-1.0, nullptr},  {std::nan(""), nullptr},
        {inf, nullptr}, {-inf, nullptr},  {1e19, nullptr}, {-1e19, nullptr}, {4294967297.0, nullptr}};
    for (const auto& [value, word] : cases) {
        std::string text = "unchanged";
        EXPECT_EQ(itech_ac::dimmerModeText(value, text), word != nullptr) << value;
        EXPECT_EQ(text, word ? word : "unchanged") << value;
    }
}
