// OXITechPM linked directly with a short time limit, against the simulated
// meter: the slow paths (silence, refusals, lines that never end) without
// waiting out the plug-ins' own limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "drivers/itech_pm/oxitech_pm.h"
#include "tests/sim/itech_pm/itech_pm_simulator.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"

using namespace testsupport;
using namespace std::chrono_literals;
using oxtest::OutputCapture;

namespace {

constexpr int shortTimeoutMs = 50;
constexpr itech_pm::Build shortBuild{"test", shortTimeoutMs};

std::string configXml(const std::string& port) {
    return "<oxautomation><device><configuration><item name=\"port\">" + port +
           "</item><item name=\"baudrate\">115200</item></configuration></device></oxautomation>";
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

class ItechPmDevice : public ::testing::Test {
protected:
    void SetUp() override {
        dir.makeDir("automation");
        meter.attach(peer);
    }

    int setConfig() {
        OutputCapture out(1);
        const int result = device.setConfig(configXml(peer.path()).c_str(), text);
        printed = out.take();
        return result;
    }
    void connect() { ASSERT_EQ(setConfig(), 0) << text; }
    int get(int id, double& v) {
        PointValue value{};
        value.value = v;
        const int result = device.getValue(id, &value, text);
        v = value.value;
        return result;
    }
    double get(int id) {
        double v = -999.0;
        EXPECT_EQ(get(id, v), 0) << id << ": " << text;
        return v;
    }
    void set(int id, double v) {
        PointValue value{};
        value.value = v;
        EXPECT_EQ(device.setValue(id, &value, text), 0) << id;
    }
    double harmonic(unsigned index) {
        set(47, index);
        return get(48);
    }
    // The requests the meter received since the last clear.
    std::vector<std::string> requests() {
        peer.settle();
        std::vector<std::string> lines;
        for (const auto& arrival : peer.arrivals()) lines.push_back(arrival.bytes);
        return lines;
    }

    oxtest::ScratchDir dir;
    sim::ItechPmSimulator meter;  // outlives the peer, whose thread calls it
    PtyPeer peer;
    OXITechPM device{shortBuild};
    char text[OXA_ERROR_TEXT_SIZE] = "untouched";
    std::string printed;
};

}  // namespace

TEST_F(ItechPmDevice, SweepsEveryPointOfTheSimulatedMeter) {
    connect();
    EXPECT_EQ(printed, "COM Port ok\nConnection ready\n");
    meter.setReading("HARM:VOLT:THAR", 0.012);
    for (int id = 0; id < 50; ++id) get(id);
    EXPECT_EQ(meter.state().fetches, 46) << "every measurement fetched";
    EXPECT_EQ(meter.state().measures, 0);
    EXPECT_DOUBLE_EQ(get(35), 1.2);
    EXPECT_EQ(get(12), 230.0);
    EXPECT_TRUE(device.isConnected());
    EXPECT_STREQ(text, "untouched");
}

TEST_F(ItechPmDevice, SilentMeterFailsQueriesAndLeavesTheTable) {
    connect();
    meter.setArray("HARM:CURR:AMPL", {1.0, 2.0, 3.0});
    set(47, 2);
    EXPECT_EQ(get(29), 3.0);

    meter.setSilent(true);
    peer.clear();
    const auto start = Clock::now();
    for (int id : {29, 12}) {
        double value = 7.0;
        EXPECT_EQ(get(id, value), -1) << id;
        EXPECT_EQ(value, 7.0);
    }
    EXPECT_GE(ms(Clock::now() - start), 2 * 3 * shortTimeoutMs);
    EXPECT_EQ(requests(), std::vector<std::string>({"FETCH:SCALAR:HARM:CURR:AMPL?\n", "FETCH:SCALAR:HARM:CURR:AMPL?\n",
                                                    "FETCH:SCALAR:HARM:CURR:AMPL?\n", "FETCH:SCALAR:VOLTAGE:RMS?\n",
                                                    "FETCH:SCALAR:VOLTAGE:RMS?\n", "FETCH:SCALAR:VOLTAGE:RMS?\n"}));
    EXPECT_STREQ(text, "untouched");
    EXPECT_FALSE(device.isConnected());
    EXPECT_EQ(harmonic(0), 1.0);
    EXPECT_EQ(harmonic(2), 3.0) << "a failed query leaves the table";
}

TEST_F(ItechPmDevice, OverlongRepliesFailTheirAttempts) {
    connect();
    meter.overflowReplies(2);
    EXPECT_EQ(get(1), 2.0) << "the third attempt reads";
    meter.overflowReplies(3);
    double value = 7.0;
    EXPECT_EQ(get(1, value), -1);
    EXPECT_EQ(value, 7.0);
    EXPECT_STREQ(text, "untouched");
}

TEST_F(ItechPmDevice, StrayLineIsDiscarded) {
    connect();
    meter.setReading("CURR:DC", 0.25);
    meter.strayLineAfterNextReply("99", 20ms);
    EXPECT_EQ(get(1), 2.0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(get(2), 0.25);
}

TEST_F(ItechPmDevice, LateRepliesAgainstTheTimeLimit) {
    connect();
    meter.setReplyDelay(std::chrono::milliseconds(shortTimeoutMs + 30));
    peer.clear();
    EXPECT_EQ(get(1), 2.0) << "the second attempt takes the first attempt's late reply";
    EXPECT_EQ(requests().size(), 2u);

    // A device with a longer limit takes it at once (the port is exclusive:
    // the first device lets go of it by failing to open another).
    {
        OutputCapture quiet(1);
        ASSERT_EQ(device.setConfig(configXml("/nonexistent/tty").c_str(), text), -1);
    }
    OXITechPM patient({"test", 500});
    meter.setReplyDelay(0ms);
    int configured = 0;
    {
        OutputCapture quiet(1);
        configured = patient.setConfig(configXml(peer.path()).c_str(), text);
    }
    ASSERT_EQ(configured, 0) << text;
    meter.setReplyDelay(std::chrono::milliseconds(shortTimeoutMs + 30));
    peer.clear();
    PointValue value{};
    EXPECT_EQ(patient.getValue(1, &value, text), 0);
    EXPECT_EQ(value.value, 2.0);
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(ItechPmDevice, ClearRefusedOnceThenAlways) {
    meter.refuseClear(1);
    ASSERT_EQ(setConfig(), 0);
    EXPECT_STREQ(text, "\"Settings conflict\"");
    EXPECT_EQ(printed, "COM Port ok\nConnection ready\n");

    meter.refuseClear(-1);
    peer.clear();
    EXPECT_EQ(setConfig(), -1);
    EXPECT_STREQ(text, "\"Settings conflict\"");
    EXPECT_EQ(printed, "COM Port ok\n");
    const auto sent = requests();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "SYSTEM:CLEAR \n"), 4 * 3);
    EXPECT_EQ(get(12), 230.0) << "the port stays open";
}

TEST_F(ItechPmDevice, SilentMeterFailsSetConfigAfterFourCommands) {
    meter.setSilent(true);
    std::strcpy(text, "untouched");
    EXPECT_EQ(setConfig(), -1);
    EXPECT_STREQ(text, "untouched") << "only I/O failed";
    // Each command: the clear and the error query, three times.
    const auto sent = requests();
    EXPECT_EQ(sent.size(), 4u * 3 * 2);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "SYSTEM:ERROR?\n"), 4 * 3);
}

TEST_F(ItechPmDevice, HungUpLineFailsAtOnce) {
    OXITechPM slow({"test", 5000});
    int configured = 0;
    {
        OutputCapture quiet(1);
        configured = slow.setConfig(configXml(peer.path()).c_str(), text);
    }
    ASSERT_EQ(configured, 0) << text;
    peer.hangUp();
    const auto start = Clock::now();
    PointValue value{};
    EXPECT_EQ(slow.getValue(1, &value, text), -1);
    EXPECT_LT(ms(Clock::now() - start), 2500);
}

TEST_F(ItechPmDevice, NullPointValue) {
    EXPECT_EQ(device.getValue(1, nullptr, text), -1);
    EXPECT_STREQ(text, "No point value");
    std::strcpy(text, "untouched");
    EXPECT_EQ(device.setValue(47, nullptr, text), -1);
    EXPECT_STREQ(text, "No point value");
}
