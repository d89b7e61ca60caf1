// OXITechPM linked directly, against the simulated meter: the slow paths
// (silence, refusals, lines that never end) with a short time limit instead
// of the plug-ins' own, and a patient one wherever the meter answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "drivers/itech_pm/oxitech_pm.h"
#include "tests/sim/itech_pm/itech_pm_simulator.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"
#include "tests/support/time_limited.h"

using namespace testsupport;
using namespace std::chrono_literals;
using oxtest::OutputCapture;

namespace {

constexpr int shortTimeoutMs = 50;
constexpr itech_pm::Build patientBuild{"test", oxtest::patientTimeoutMs};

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
    // The requests the meter received since the last clear, once it has
    // received as many bytes as `expected` holds: on a busy machine the
    // driver's last requests may still be on their way when its call returns.
    std::vector<std::string> requests(const std::vector<std::string>& expected) {
        size_t bytes = 0;
        for (const auto& request : expected) bytes += request.size();
        peer.waitReceived(bytes);
        peer.settle();
        std::vector<std::string> lines;
        for (const auto& arrival : peer.arrivals()) lines.push_back(arrival.bytes);
        return lines;
    }

    oxtest::ScratchDir dir;
    sim::ItechPmSimulator meter;  // outlives the peer, whose thread calls it
    PtyPeer peer;
    oxtest::TimeLimited<OXITechPM> device{patientBuild};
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
    device.setTimeLimit(shortTimeoutMs);
    peer.clear();
    const auto start = Clock::now();
    for (int id : {29, 12}) {
        double value = 7.0;
        EXPECT_EQ(get(id, value), -1) << id;
        EXPECT_EQ(value, 7.0);
    }
    EXPECT_GE(ms(Clock::now() - start), 2 * 3 * shortTimeoutMs);
    const std::vector<std::string> asked{"FETCH:SCALAR:HARM:CURR:AMPL?\n", "FETCH:SCALAR:HARM:CURR:AMPL?\n",
                                         "FETCH:SCALAR:HARM:CURR:AMPL?\n", "FETCH:SCALAR:VOLTAGE:RMS?\n",
                                         "FETCH:SCALAR:VOLTAGE:RMS?\n",    "FETCH:SCALAR:VOLTAGE:RMS?\n"};
    EXPECT_EQ(requests(asked), asked);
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
    peer.settle();  // the stray line has come and waits in the port
    EXPECT_EQ(get(2), 0.25);
}

TEST_F(ItechPmDevice, LateRepliesAgainstTheTimeLimit) {
    // Replies half a limit late: the first attempt gives up on its reply, and
    // the second, asked before it came, takes it. Half a limit on either side
    // leaves room for a busy machine's pauses (the driver's before its second
    // attempt, the meter's before the reply).
    constexpr int limitMs = 400;
    const std::string request = "FETCH:SCALAR:CURRENT:AC?\n";
    connect();
    device.setTimeLimit(limitMs);
    meter.setReplyDelay(std::chrono::milliseconds(limitMs * 3 / 2));
    peer.clear();
    EXPECT_EQ(get(1), 2.0) << "the second attempt takes the first attempt's late reply";
    EXPECT_EQ(requests({request, request}), std::vector<std::string>({request, request}));

    // A device with a longer limit takes it at once.
    device.setTimeLimit(oxtest::patientTimeoutMs);
    peer.clear();
    EXPECT_EQ(get(1), 2.0);
    EXPECT_EQ(requests({request}), std::vector<std::string>({request}));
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
    std::vector<std::string> refusals;
    for (int i = 0; i < 4 * 3; ++i) refusals.insert(refusals.end(), {"SYSTEM:CLEAR \n", "SYSTEM:ERROR?\n", "SYSTEM:CLEAR\n"});
    const auto sent = requests(refusals);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "SYSTEM:CLEAR \n"), 4 * 3);
    EXPECT_EQ(sent, refusals);
    EXPECT_EQ(get(12), 230.0) << "the port stays open";
}

TEST_F(ItechPmDevice, SilentMeterFailsSetConfigAfterFourCommands) {
    meter.setSilent(true);
    device.setTimeLimit(shortTimeoutMs);
    std::strcpy(text, "untouched");
    EXPECT_EQ(setConfig(), -1);
    EXPECT_STREQ(text, "untouched") << "only I/O failed";
    // Each command: the clear and the error query, three times.
    std::vector<std::string> silentAttempts;
    for (int i = 0; i < 4 * 3; ++i) silentAttempts.insert(silentAttempts.end(), {"SYSTEM:CLEAR \n", "SYSTEM:ERROR?\n"});
    const auto sent = requests(silentAttempts);
    EXPECT_EQ(sent, silentAttempts);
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
