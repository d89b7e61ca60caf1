// The simulated Manson supplies as a table of requests and replies: what
// each series understands, its address, regulation into the load, and the
// faults a test can ask for.
#include "tests/sim/manson/manson_simulator.h"

#include <gtest/gtest.h>

#include <string>

using sim::MansonSimulator;
using Series = MansonSimulator::Series;

namespace {

// The reply bytes to one request ("" for no reply at all).
std::string ask(MansonSimulator& sim, const std::string& request) {
    std::string text;
    for (const auto& step : sim.handle(request)) text += step.bytes;
    return text;
}

}  // namespace

TEST(MansonSimulator, SdpAnswersItsOwnAddress) {
    MansonSimulator sim(Series::sdp, 3);
    sim.setLoad(10.0);
    const std::pair<std::string, std::string> conversation[] = {
        {"GETS 3", "000000\rOK\r"},
        {"VOLT 3 0123", "OK\r"},
        {"CURR 3 0050", "OK\r"},
        {"GETS 3", "123050\rOK\r"},
        {"GPAL 3",
         "00000000"
         "11111111111101\rOK\r"},
        {"SOUT 3 00", "OK\r"},
        {"SESS 3 ", "OK\r"},
        // 12.3 V into 10 ohms would be 1.23 A: the 0.5 A limit holds at 5 V.
        {"GETD 3", "05000500\rOK\r"},
        {"GPAL 3",
         "05000500"
         "01111111111110\rOK\r"},
        {"ENDS 3 ", "OK\r"},
        {"SOUT 3 01", "OK\r"},
        {"GETD 3", "00000000\rOK\r"},
        // Another address, the unaddressed form, and what it does not know.
        {"GETS 0", ""},
        {"SOUT 00", ""},
        {"GETS 4", ""},
        {"VOLT 3 123", ""},
        {"SOUT 3 1", ""},
        {"ccmode 3 1", ""},
        {"SESS 3 x", ""},
        {"", ""},
    };
    for (const auto& [request, reply] : conversation) EXPECT_EQ(ask(sim, request), reply) << request;
}

TEST(MansonSimulator, SdpAtAddressZeroTakesTheUnaddressedForm) {
    MansonSimulator sim(Series::sdp);
    const std::pair<std::string, std::string> conversation[] = {
        {"VOLT 0050", "OK\r"}, {"GETS 0", "050000\rOK\r"}, {"SESS ", "OK\r"}, {"GETS 3", ""}, {"SOUT 3 00", ""},
    };
    for (const auto& [request, reply] : conversation) EXPECT_EQ(ask(sim, request), reply) << request;
    EXPECT_TRUE(sim.state().locked);
}

TEST(MansonSimulator, SspPresets) {
    MansonSimulator sim(Series::ssp);
    sim.setLoad(0);  // open circuit
    const std::pair<std::string, std::string> conversation[] = {
        {"GABC", "3\rOK\r"},
        {"VOLT31234", "OK\r"},
        {"CURR30150", "OK\r"},
        {"VOLT00500", "OK\r"},
        {"CURR00010", "OK\r"},
        {"GETS3", "12340150\rOK\r"},
        {"GETS0", "05000010\rOK\r"},
        {"GOUT", "0\rOK\r"},
        {"SOUT1", "OK\r"},
        {"GOUT", "1\rOK\r"},
        {"GETD3", "12340000\rOK\r"},
        {"SABC0", "OK\r"},
        {"GETD7", "05000000\rOK\r"},  // the measurement is the output's, whatever the digit
        {"VOLT3123", ""},
        {"VOLT312345", ""},
        {"SABC12", ""},
        {"SOUT2", ""},
        {"GETS", ""},
        {"GETSx", ""},
    };
    for (const auto& [request, reply] : conversation) EXPECT_EQ(ask(sim, request), reply) << request;
}

TEST(MansonSimulator, FaultsOnDemand) {
    MansonSimulator sim(Series::ssp);
    sim.answerBareAcknowledgement(true);
    EXPECT_EQ(ask(sim, "GOUT"), "OK\r");
    EXPECT_EQ(ask(sim, "SOUT1"), "OK\r");
    sim.answerBareAcknowledgement(false);
    sim.answerGarbage("#####");
    EXPECT_EQ(ask(sim, "GOUT"), "#####");
    sim.answerGarbage("");
    sim.setSilent(true);
    EXPECT_EQ(ask(sim, "GOUT"), "");
    sim.setSilent(false);
    sim.setReplyDelay(std::chrono::milliseconds(40));
    const auto reply = sim.handle("GOUT");
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].delay, std::chrono::milliseconds(40));
    EXPECT_EQ(reply[0].bytes, "1\rOK\r") << "SOUT1 above switched it on";
}
