// OXSdp linked directly with a short time limit, against the simulated
// supply: regulation into a load, the panel lock, addresses, and what a
// misbehaving supply costs.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "drivers/manson_sdp/oxsdp.h"
#include "tests/manson/manson_documents.h"
#include "tests/sim/manson/manson_simulator.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"

using namespace testsupport;
using namespace std::chrono_literals;
using oxtest::OutputCapture;
using Series = sim::MansonSimulator::Series;

namespace {

constexpr int shortTimeoutMs = 100;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

class SdpDevice : public ::testing::Test {
protected:
    void connect(int address = 0) {
        supply.attach(peer);
        OutputCapture quiet(1);
        const std::string xml =
            oxtest::mansonConfig({{"port", peer.path()}, {"baudrate", "9600"}, {"address", std::to_string(address)}});
        ASSERT_EQ(device->setConfig(xml.c_str(), text), 0) << text;
    }
    int get(int id, double& v) {
        PointValue value{};
        value.value = v;
        const int result = device->getValue(id, &value, text);
        v = value.value;
        return result;
    }
    int set(int id, double v) {
        PointValue value{};
        value.value = v;
        return device->setValue(id, &value, text);
    }

    oxtest::ScratchDir dir;
    sim::MansonSimulator supply{Series::sdp, 3};  // outlives the peer, whose thread calls it
    PtyPeer peer;
    std::unique_ptr<OXSdp> device = std::make_unique<OXSdp>(shortTimeoutMs);
    char text[OXA_ERROR_TEXT_SIZE] = "untouched";
};

}  // namespace

TEST_F(SdpDevice, RegulatesIntoTheLoad) {
    connect(3);
    supply.setLoad(10.0);
    ASSERT_EQ(set(5, 30.0), 0);
    ASSERT_EQ(set(3, 1.5), 0);
    ASSERT_EQ(set(0, 1.0), 0);
    ASSERT_EQ(set(1, 1.0), 0);
    double v = 0;
    // 30 V would drive 3 A into 10 ohms: the 1.5 A limit holds, at 15 V.
    const std::pair<int, double> expected[] = {{0, 1.0}, {1, 1.0}, {2, 1.0}, {3, 1.5}, {4, 1.5}, {5, 30.0}, {6, 15.0}};
    for (const auto& [id, value] : expected) {
        ASSERT_EQ(get(id, v), 0) << id;
        EXPECT_DOUBLE_EQ(v, value) << id;
    }
    EXPECT_TRUE(supply.state().locked);

    ASSERT_EQ(set(1, 0.0), 0);
    ASSERT_EQ(set(3, 5.0), 0);
    for (const auto& [id, value] : {std::pair<int, double>{1, 0.0}, {2, 0.0}, {4, 3.0}, {6, 30.0}}) {
        ASSERT_EQ(get(id, v), 0) << id;
        EXPECT_DOUBLE_EQ(v, value) << id;
    }
    ASSERT_EQ(set(0, 0.0), 0);
    ASSERT_EQ(get(6, v), 0);
    EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(device->isConnected());
    EXPECT_STREQ(text, "untouched");
}

TEST_F(SdpDevice, AnotherAddressIsNotAnswered) {
    connect(4);
    double v = 5;
    const auto start = Clock::now();
    EXPECT_EQ(get(5, v), -1);
    EXPECT_GE(ms(Clock::now() - start), 3 * shortTimeoutMs);
    EXPECT_EQ(set(0, 1.0), -1);
    EXPECT_FALSE(device->isConnected());
    EXPECT_EQ(v, 5);
    EXPECT_STREQ(text, "untouched");
    const std::string sent =
        std::string("GETS 4\rGETS 4\rGETS 4\r") + "SOUT 4 00\rSOUT 4 00\rSOUT 4 00\r" + "GPAL 4\rGPAL 4\rGPAL 4\r";
    peer.waitReceived(sent.size());  // the last request may still be on its way
    peer.settle();
    EXPECT_EQ(peer.received(), sent);
}

TEST_F(SdpDevice, LateReplyIsNotReadAsTheNextAnswer) {
    connect(3);
    supply.setSetting(0, 12.3, 4.56);
    supply.setOutput(true);
    supply.setLoad(0);  // open circuit: the full 12.3 V, no current
    // Each reply comes after the time limit: the first attempt times out and
    // the second takes its late answer; the second's own answer is still on
    // its way when the query is done.
    supply.setReplyDelay(std::chrono::milliseconds(shortTimeoutMs + 50));
    double v = 0;
    ASSERT_EQ(get(5, v), 0);
    EXPECT_DOUBLE_EQ(v, 12.3);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * shortTimeoutMs));
    supply.setReplyDelay(0ms);
    // "123456" of GETS would read as 12.34 V here.
    ASSERT_EQ(get(6, v), 0);
    EXPECT_DOUBLE_EQ(v, 12.3);
}

TEST_F(SdpDevice, MisbehavingSupplies) {
    connect(3);
    double v = 9;
    // Acknowledgement alone: a command goes through, a query has no value.
    supply.answerBareAcknowledgement(true);
    EXPECT_EQ(set(5, 10.0), 0);
    for (int id = 0; id < 7; ++id) EXPECT_EQ(get(id, v), -1) << id;
    EXPECT_EQ(v, 9);
    supply.answerBareAcknowledgement(false);

    // 300 bytes without "OK\r": each attempt ends on the full buffer, long
    // before the time limit.
    supply.answerGarbage(std::string(300, '#'));
    device.reset();  // gives up the port
    device = std::make_unique<OXSdp>(5000);
    connect(3);
    const auto start = Clock::now();
    EXPECT_EQ(get(5, v), -1);
    EXPECT_EQ(set(5, 1.0), -1);
    EXPECT_LT(ms(Clock::now() - start), 5000);
    EXPECT_STREQ(text, "untouched");
}
