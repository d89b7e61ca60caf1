// The Keysight plug-ins as a host sees them, through our own VISA library
// (OXA_VISA_LIBRARY=builtin) on a loopback TCP port and on a pseudo-terminal:
// the exact conversation of every point, the configuration paths, and the
// plug-ins against the simulated instruments.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "tests/sim/keysight/e364xa_simulator.h"
#include "tests/sim/keysight/m34460a_simulator.h"
#include "tests/support/patience.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"

using namespace testsupport;
using namespace std::chrono_literals;
using oxtest::OutputCapture;
using oxtest::Plugin;
using oxtest::ScratchDir;

namespace {

// The empty error queue's reply, which every SYSTEM:ERROR? check in a script expects.
const std::string noError = "+0,\"No error\"\n";
const std::string supplyId = "Keysight Technologies,E3646A,0,2.4-5.0-1.0\n";
const std::string meterId = "Keysight Technologies,34460A,MY00000001,A.02.14\n";

// The configuration document setConfig takes, with the resource as the "visa" item's text.
std::string configXml(const std::string& resource) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<oxautomation version=\"0.0.2\"><device id=\"0\">"
           "<configuration><item name=\"visa\" caption=\"VISA Resource\" type=\"string\" unit=\"\">" +
           resource + "</item></configuration></device></oxautomation>";
}

// A request answered `reply`, then the error query answered "No error".
Conversation checked(const std::string& request, const std::string& reply = "") {
    // An empty reply means the request is a command that expects no answer, so the peer stays
    // silent.
    return {{request, reply.empty() ? silence() : answer(reply)}, {"SYSTEM:ERROR?\n", answer(noError)}};
}

enum class Transport { tcp, pty };

// Each test runs once over a TCP socket and once over a pseudo-terminal, with the same scripts.
class KeysightPlugin : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        // Selects the plug-ins' built-in VISA implementation instead of a shared library.
        setenv("OXA_VISA_LIBRARY", "builtin", 1);
        dir.makeDir("automation");
        if (GetParam() == Transport::tcp) {
            tcp = std::make_unique<TcpPeer>();
            peer = tcp.get();
            // The peer's own port goes into a TCPIP SOCKET resource.
            resource = "TCPIP0::127.0.0.1::" + std::to_string(tcp->port()) + "::SOCKET";
        } else {
            pty = std::make_unique<PtyPeer>();
            peer = pty.get();
            // The pseudo-terminal's path goes into an ASRL resource.
            resource = "ASRL" + pty->path() + "::INSTR";
        }
        // The substitute lists what this variable names; with no resource
        // listed at all, no configuration connects.
        setenv("OXA_VISA_RESOURCES", resource.c_str(), 1);
    }
    void TearDown() override {
        OutputCapture quiet(1);
        // The plug-in is reset here because the fixture's members would otherwise destroy the
        // peers (declared earlier) only after it, and the plug-in must close its link first.
        plugin.reset();  // closes the link before the peer goes
    }

    void load(const std::string& file) {
        OutputCapture quiet(1);
        plugin = std::make_unique<Plugin>(file);
    }

    // What setConfig says to an instrument that answers, and the document's
    // read of point 0 when the configuration is saved.
    static Conversation supplySetUp() {
        // The last step is the save's read of point 0. Each step, including SYSTEM:REMOTE, is
        // followed by an error check.
        return checked("SYSTEM:REMOTE \n") + checked("*IDN?\n", supplyId) + checked("INSTrument:SELect?\n", "OUTP1\n");
    }
    // The meter sends no SYSTEM:REMOTE; its save reads point 0, the beeper state.
    static Conversation meterSetUp() { return checked("*IDN?\n", meterId) + checked("SYSTEM:BEEPER:STATE?\n", "1\n"); }

    void connect(const Conversation& setUp) {
        // The script is queued before setConfig runs, because setConfig talks to the peer straight
        // away.
        peer->play(setUp);
        std::string error;
        OutputCapture out(1);
        const int result = plugin->setConfig(configXml(resource), &error);
        const std::string printed = out.take();
        ASSERT_EQ(result, 0) << error << "\n" << printed;
        // The peer's check of the played script must pass. It is then cleared so the following
        // cases start from an empty record.
        ASSERT_TRUE(peer->verify());
        peer->clear();
    }

    // setConfig on the resource, whatever answers there; quiet.
    void configure() {
        std::string error;
        OutputCapture quiet(1);
        const int result = plugin->setConfig(configXml(resource), &error);
        // Swallows the set-up output so that it does not reach the test log.
        quiet.take();
        ASSERT_EQ(result, 0) << error;
    }

    // Serves the peer with a simulator from now on (the simulator outlives
    // the peer's use of it: the peer is detached in the test's end).
    void simulate(sim::KeysightSimulator& simulator) { simulator.serve(*peer); }

    int get(int id, double& value, std::string& error) { return plugin->getValue(id, value, error, "untouched"); }
    int set(int id, double value, std::string& error) { return plugin->setValue(id, value, error, "untouched"); }

    ScratchDir dir;
    std::unique_ptr<TcpPeer> tcp;
    std::unique_ptr<PtyPeer> pty;
    // Points at whichever of tcp or pty SetUp created; the other stays null.
    InstrumentPeer* peer = nullptr;
    std::string resource;
    std::unique_ptr<Plugin> plugin;
};

// One point operation and the conversation it must hold.
struct PointCase {
    int id;
    bool write;
    double value;
    // The peer's script for this operation: requests expected and replies given.
    Conversation conversation;
    // Trigger points are read with a starting value of 9.0 and leave 0.0, so a trigger read sends
    // its command and zeroes the value.
    double result;        // the value a read leaves
    std::string printed;  // what the plug-in prints
};

void runCases(InstrumentPeer& peer, const std::vector<PointCase>& cases,
              const std::function<int(int, bool, double&, std::string&)>& call) {
    // For each case the peer is cleared and scripted, then the case's printed text, the peer's
    // check and, for reads, the value left are compared. Success must leave the error text
    // untouched.
    for (const PointCase& c : cases) {
        peer.clear();
        peer.play(c.conversation);
        double value = c.value;
        std::string error;
        OutputCapture out(1);
        EXPECT_EQ(call(c.id, c.write, value, error), 0) << "point " << c.id << ": " << error;
        EXPECT_EQ(out.take(), c.printed) << "point " << c.id;
        EXPECT_TRUE(peer.verify()) << "point " << c.id;
        if (!c.write) {
            EXPECT_EQ(value, c.result) << "point " << c.id;
        }
        EXPECT_EQ(error, "untouched") << "point " << c.id;
    }
}

}  // namespace

TEST_P(KeysightPlugin, SupplyPointsSayExactlyThis) {
    load(OXA_E364XA_PLUGIN);
    connect(supplySetUp());
    // The supply echoes each command it sends after "Write>> ", with the command's newline plus
    // one more. Queries are not echoed.
    auto trace = [](const std::string& line) { return "Write>> " + line + "\n"; };
    const std::vector<PointCase> cases = {
        {0, false, 0.0, checked("INSTrument:SELect?\n", "OUTP2\n"), 2.0, ""},
        {0, true, 2.0, checked("INSTrument:SELect OUTPUT2\n"), 0.0, trace("INSTrument:SELect OUTPUT2\n")},
        {0, true, 1.0, checked("INSTrument:SELect OUTPUT1\n"), 0.0, trace("INSTrument:SELect OUTPUT1\n")},
        {1, false, 0.0, checked("OUTPUT:STATE?\n", "1\n"), 1.0, ""},
        {1, true, 1.0, checked("OUTPUT:STATE 1\n"), 0.0, trace("OUTPUT:STATE 1\n")},
        {2, false, 0.0, checked("SOURce:VOLTage:LEVel:IMMediate:AMPLitude?\n", "+1.25000000E+01\n"), 12.5, ""},
        {2, true, 12.5, checked("SOURce:VOLTage:LEVel:IMMediate:AMPLitude 12.5\n"), 0.0,
         trace("SOURce:VOLTage:LEVel:IMMediate:AMPLitude 12.5\n")},
        {3, false, 0.0, checked("SOURce:CURRent:LEVel:IMMediate:AMPLitude?\n", "+1.00000000E+00\n"), 1.0, ""},
        {3, true, 0.25, checked("SOURce:CURRent:LEVel:IMMediate:AMPLitude 0.25\n"), 0.0,
         trace("SOURce:CURRent:LEVel:IMMediate:AMPLitude 0.25\n")},
        {4, false, 0.0, checked("MEASURE:VOLTage?\n", "+1.24990000E+01\n"), 12.499, ""},
        {5, false, 0.0, checked("MEASURE:CURRent?\n", "+1.25000000E-01\n"), 0.125, ""},
        {6, false, 9.0, checked("*RCL 1 \n"), 0.0, trace("*RCL 1 \n")},
        {7, false, 9.0, checked("*SAV 1 \n"), 0.0, trace("*SAV 1 \n")},
        {10, false, 9.0, checked("*RCL 3 \n"), 0.0, trace("*RCL 3 \n")},
        {15, false, 9.0, checked("*SAV 5 \n"), 0.0, trace("*SAV 5 \n")},
    };
    runCases(*peer, cases, [&](int id, bool write, double& value, std::string& error) {
        return write ? set(id, value, error) : get(id, value, error);
    });
}

TEST_P(KeysightPlugin, MeterPointsSayExactlyThis) {
    load(OXA_M34460A_PLUGIN);
    connect(meterSetUp());
    // The meter echoes nothing, for commands too. Its recall and store pairs start at id 7, so id
    // 10 is store 2 and id 16 is store 5.
    const std::vector<PointCase> cases = {
        {0, false, 0.0, checked("SYSTEM:BEEPER:STATE?\n", "0\n"), 0.0, ""},
        {0, true, 1.0, checked("SYSTEM:BEEPER:STATE 1\n"), 0.0, ""},
        {0, true, 0.0, checked("SYSTEM:BEEPER:STATE 0\n"), 0.0, ""},
        {1, false, 0.0, checked("MEASure:VOLTage:DC?\n", "+5.00000000E+00\n"), 5.0, ""},
        {2, false, 0.0, checked("MEASure:VOLTage:AC?\n", "+2.30000000E+02\n"), 230.0, ""},
        {3, false, 0.0, checked("MEASure:CURRent:DC?\n", "+1.00000000E-01\n"), 0.1, ""},
        {4, false, 0.0, checked("MEASure:CURRent:AC?\n", "+5.00000000E-02\n"), 0.05, ""},
        {5, false, 0.0, checked("MEASure:FREQuency?\n", "+1.00000000E+03\n"), 1000.0, ""},
        {6, false, 0.0, checked("MEASure:CAPacitance?\n", "+1.00000000E-06\n"), 1e-6, ""},
        {7, false, 9.0, checked("*RCL 1 \n"), 0.0, ""},
        {10, false, 9.0, checked("*SAV 2 \n"), 0.0, ""},
        {16, false, 9.0, checked("*SAV 5 \n"), 0.0, ""},
    };
    runCases(*peer, cases, [&](int id, bool write, double& value, std::string& error) {
        return write ? set(id, value, error) : get(id, value, error);
    });
    // An unknown point is refused before anything is sent.
    double value = 0.0;
    std::string error;
    peer->clear();
    // Id 17, one past the meter's last point, is refused with its number in the error before
    // anything is written to the link.
    EXPECT_EQ(get(17, value, error), -1);
    EXPECT_EQ(error, "Not supported point 17");
    EXPECT_EQ(set(17, 1.0, error), -1);
    EXPECT_EQ(error, "Not supported point 17");
    EXPECT_EQ(peer->received(), "");
}

TEST_P(KeysightPlugin, DefaultResourceIsSavedAndUnloadClosesTheLink) {
    // Two resources separated by ";". The first is unreachable, and the second, this test's peer,
    // is the one selected.
    setenv("OXA_VISA_RESOURCES", ("ASRL1::INSTR;" + resource).c_str(), 1);
    load(OXA_E364XA_PLUGIN);
    peer->play(supplySetUp());
    std::string error;
    OutputCapture out(1);
    ASSERT_EQ(plugin->setConfig(configXml(""), &error), 0) << error;
    // The same printed sequence as with the scripted library: both resources listed, the default
    // named, then the supply's set-up trace.
    EXPECT_EQ(out.take(), " VISA Resource: ASRL1::INSTR\n VISA Resource: " + resource +
                              "\n\n Default resource selected: " + resource + "\n\n Trying to communicate with " +
                              resource + "\nSession for " + resource + "\nWrite>> SYSTEM:REMOTE \n\nIDN? " + supplyId +
                              "\n");
    EXPECT_TRUE(peer->verify());
    // The document saved is the one with the chosen resource.
    EXPECT_NE(dir.read("automation/oxa_keysight_E364xA.xml").find(">" + resource + "</item>"), std::string::npos);

    OutputCapture quiet(1);
    plugin.reset();
    if (tcp) {
        // Closing is seen by the TCP peer only after some delay, so its state is polled until the
        // patience limit runs out.
        const auto deadline = Clock::now() + oxtest::patientWait;
        while (tcp->connected() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(tcp->connected());
    } else {
        std::error_code code;
        // On the pseudo-terminal, the port opening again shows that the plug-in released it.
        const int fd = platform::openSerialPort(pty->path(), code);
        EXPECT_GE(fd, 0) << "the port is free again: " << code.message();
        platform::closeSerialPort(fd);
    }
}

TEST_P(KeysightPlugin, UnreachableResourceIsNotSaved) {
    load(OXA_M34460A_PLUGIN);
    // A closed port; a device that does not exist.
    const std::string unreachable = tcp ? resource : "ASRL/dev/nonexistent-tty::INSTR";
    peer->hangUp();
    std::string error;
    OutputCapture quiet(1);
    EXPECT_EQ(plugin->setConfig(configXml(unreachable), &error), -1);
    EXPECT_EQ(error, "VISA error -1073807343: Could not connect to device");
    EXPECT_FALSE(dir.exists("automation/oxa_keysight_34460a.xml"));
    // A GPIB resource fails to open with a different status from the unreachable one.
    EXPECT_EQ(plugin->setConfig(configXml("GPIB0::7::INSTR"), &error), -1);
    EXPECT_EQ(error, "VISA error -1073807342: Could not connect to device");
}

TEST_P(KeysightPlugin, IdentificationErrorKeepsTheSession) {
    load(OXA_E364XA_PLUGIN);
    // *IDN? is answered "?". The queue then holds -113 followed by "No error", so the supply
    // drains both and gives up with its own message rather than the queue's text.
    peer->play(checked("SYSTEM:REMOTE \n") + Conversation{{"*IDN?\n", answer("?\n")},
                                                          {"SYSTEM:ERROR?\n", answer("-113,\"Undefined header\"\n")},
                                                          {"SYSTEM:ERROR?\n", answer(noError)}});
    std::string error;
    OutputCapture quiet(1);
    OutputCapture err(2);
    EXPECT_EQ(plugin->setConfig(configXml(resource), &error), -1);
    EXPECT_EQ(error, "Device doesn't respond");
    EXPECT_TRUE(peer->verify());
    EXPECT_FALSE(dir.exists("automation/oxa_keysight_E364xA.xml"));
    // The session opened before the failed identification still carries the next read.
    peer->clear();
    peer->play(checked("MEASURE:VOLTage?\n", "+1.00000000E+00\n"));
    double value = 0.0;
    EXPECT_EQ(get(4, value, error), 0);
    EXPECT_EQ(value, 1.0);
    EXPECT_TRUE(peer->verify());
}

TEST_P(KeysightPlugin, SupplyAgainstTheSimulator) {
    // The simulator is destroyed when the test body returns, so the peer is detached from it at
    // the end.
    sim::E364xaSimulator supply;
    simulate(supply);
    load(OXA_E364XA_PLUGIN);
    std::string error;
    ASSERT_NO_FATAL_FAILURE(configure());
    // setConfig has put the simulated supply into remote mode.
    EXPECT_TRUE(supply.state().remote);
    EXPECT_NE(plugin->config().find("connected=\"true\""), std::string::npos);
    OutputCapture quiet(1);
    OutputCapture err(2);
    // 12.5 V on output 2 in the range after power-on (P8V, up to 8 V): the
    // supply refuses it, the level stays.
    EXPECT_EQ(set(0, 2.0, error), 0) << error;
    // In the power-on range 12.5 V is refused with the supply's -222. The plug-in's drain leaves
    // no error queued, and the level stays 0.
    EXPECT_EQ(set(2, 12.5, error), -1);
    EXPECT_EQ(error, "-222,\"Data out of range\"\n");
    EXPECT_EQ(supply.state().queuedErrors, 0u);
    double value = 9.0;
    EXPECT_EQ(get(2, value, error), 0) << error;
    EXPECT_EQ(value, 0.0);
    // In the higher range, chosen on the supply itself, it is taken; on: the
    // measurement follows.
    supply.answer("VOLTage:RANGe P20V");
    EXPECT_EQ(set(2, 12.5, error), 0) << error;
    EXPECT_EQ(set(1, 1.0, error), 0) << error;
    EXPECT_EQ(get(4, value, error), 0) << error;
    EXPECT_DOUBLE_EQ(value, 12.5);
    // Stored, changed, recalled.
    EXPECT_EQ(get(11, value, error), 0) << "store 3: " << error;
    EXPECT_EQ(set(2, 3.0, error), 0) << error;
    EXPECT_EQ(get(10, value, error), 0) << "recall 3: " << error;
    EXPECT_EQ(get(2, value, error), 0) << error;
    EXPECT_DOUBLE_EQ(value, 12.5);
    EXPECT_EQ(get(0, value, error), 0);
    EXPECT_EQ(value, 2.0);
    // Out of range: the supply's own error, the queue emptied.
    EXPECT_EQ(set(2, 99.0, error), -1);
    EXPECT_EQ(error, "-222,\"Data out of range\"\n");
    EXPECT_EQ(supply.state().queuedErrors, 0u);
    // A measurement's own reading has no command: the supply says so.
    EXPECT_EQ(set(4, 1.0, error), -1);
    EXPECT_EQ(error, "-113,\"Undefined header\"\n");
    // Detaches the simulator before it is destroyed.
    peer->serve(nullptr);
}

TEST_P(KeysightPlugin, MeterAgainstTheSimulator) {
    sim::M34460aSimulator meter;
    simulate(meter);
    load(OXA_M34460A_PLUGIN);
    std::string error;
    ASSERT_NO_FATAL_FAILURE(configure());
    // Sets the value the simulated meter will report for its next frequency measurement.
    meter.setReading(sim::M34460aSimulator::Quantity::frequency, 1000.0);
    double value = 0.0;
    EXPECT_EQ(get(5, value, error), 0) << error;
    EXPECT_EQ(value, 1000.0);
    // The beeper stored in 2, switched, recalled.
    EXPECT_EQ(set(0, 0.0, error), 0) << error;
    // Id 10 stores to 2 and id 9 recalls from 2. The recall brings back the beeper state that was
    // stored, which is off.
    EXPECT_EQ(get(10, value, error), 0) << "store 2: " << error;
    EXPECT_EQ(set(0, 1.0, error), 0) << error;
    EXPECT_TRUE(meter.state().beeper);
    EXPECT_EQ(get(9, value, error), 0) << "recall 2: " << error;
    EXPECT_FALSE(meter.state().beeper);
    EXPECT_EQ(get(0, value, error), 0);
    EXPECT_EQ(value, 0.0);
    // A measurement written: the meter's error, one query, value untouched.
    OutputCapture err(2);
    // The meter's single error query returns -113 for the bare value written to a measurement.
    EXPECT_EQ(set(1, 5.0, error), -1);
    EXPECT_EQ(error, "-113,\"Undefined header\"\n");
    peer->serve(nullptr);
}

TEST_P(KeysightPlugin, RepliesOfAnyLengthAndFaults) {
    sim::E364xaSimulator supply;
    simulate(supply);
    load(OXA_E364XA_PLUGIN);
    std::string error;
    ASSERT_NO_FATAL_FAILURE(configure());
    EXPECT_EQ(set(2, 7.5, error), 0) << error;
    double value = 0.0;
    // Replies of 1024, 1025 and 5000 bytes must all parse back to 7.5.
    for (std::size_t length : {1024u, 1025u, 5000u}) {
        supply.setReplyLength(length);
        EXPECT_EQ(get(2, value, error), 0) << length << ": " << error;
        EXPECT_EQ(value, 7.5) << length;
    }
    // Resets the reply length to 0 before the error-queue check.
    supply.setReplyLength(0);

    OutputCapture err(2);
    // An error queue that never empties: 100 queries, then the first error.
    peer->settle();
    peer->clear();
    supply.floodErrors(-1);
    EXPECT_EQ(set(3, 0.5, error), -1);
    EXPECT_EQ(error, "-100,\"Command error\"\n");
    const std::string received = peer->received();
    std::size_t queries = 0;
    // Counts non-overlapping occurrences, each search starting one byte past the previous match.
    for (std::size_t at = received.find("SYSTEM:ERROR?\n"); at != std::string::npos;
         at = received.find("SYSTEM:ERROR?\n", at + 1))
        ++queries;
    // The drain stops after 100 queries and reports the first error it read, not the last.
    EXPECT_EQ(queries, 100u);
    supply.floodErrors(0);

    // A reply longer than any the plug-in takes fails the read (last: the
    // rest of it is still coming when the test ends).
    supply.setEndlessReply(true);
    value = 3.0;
    EXPECT_EQ(get(2, value, error), -1);
    EXPECT_EQ(error, "getValue failed");
    EXPECT_EQ(value, 0.0);
    peer->serve(nullptr);
}

TEST_P(KeysightPlugin, SilentInstrumentTimesOutAfterTwoSeconds) {
    // The product's own time-out through the exports, waited out once per
    // transport.
    load(OXA_M34460A_PLUGIN);
    connect(meterSetUp());
    // No reply at all, so the read has to wait out the plug-in's time-out.
    peer->play({{"MEASure:VOLTage:DC?\n", silence()}});
    double value = 3.0;
    std::string error;
    OutputCapture err(2);
    const auto start = Clock::now();
    EXPECT_EQ(get(1, value, error), -1);
    const double elapsed = seconds(Clock::now() - start);
    // Bounds around two seconds: at least 1.95 s and less than 3 s, so a much longer or shorter
    // time-out fails.
    EXPECT_GE(elapsed, 1.95);
    EXPECT_LT(elapsed, 3.0);
    EXPECT_EQ(error, "getValue failed");
    EXPECT_EQ(value, 0.0);
}

// The generated test names end in "Socket" or "Asrl" according to the transport.
INSTANTIATE_TEST_SUITE_P(Transports, KeysightPlugin, ::testing::Values(Transport::tcp, Transport::pty),
                         [](const auto& info) { return info.param == Transport::tcp ? "Socket" : "Asrl"; });
