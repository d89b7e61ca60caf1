// Our own VISA library: resource texts, resource lists, and how reads and
// writes behave on a pseudo-terminal (ASRL) and a loopback socket (SOCKET),
// against the test peer that plays the instrument.
#include "platform/visa_substitute.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/serial_port.h"
#include "tests/support/plugin.h"
#include "tests/support/pty_peer.h"

using namespace testsupport;
using namespace std::chrono_literals;
namespace visa = platform::visa;
namespace builtin = platform::visa::builtin;

namespace {

// The outcome of one viRead: its status and only the bytes it reported.
struct Read {
    visa::Status status;
    std::string bytes;
};

// Reads into a buffer of count bytes and keeps only the first got of them, so bytes past the
// reported count never reach the result.
Read readFrom(visa::Session vi, visa::Count count = 1024) {
    std::string buffer(count, '\0');
    visa::Count got = 0;
    const visa::Status status = builtin::viRead(vi, reinterpret_cast<unsigned char*>(buffer.data()), count, &got);
    return {status, buffer.substr(0, got)};
}

// written is optional; when given, it receives the count viWrite reported, which for an added line
// end is still the caller's length.
visa::Status writeTo(visa::Session vi, const std::string& bytes, visa::Count* written = nullptr) {
    visa::Count count = 0;
    const visa::Status status =
        builtin::viWrite(vi, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &count);
    if (written) *written = count;
    return status;
}

// Elapsed time in fractional milliseconds, so that bounds such as 290.0 can be compared without
// rounding.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

// parseResource accepts TCPIP<n>::host::port::SOCKET in any letter case, with a bracketed IPv6
// host unwrapped. It also accepts ASRL<n>::INSTR, mapped to COM<n>, and ASRL followed by an
// absolute path.
TEST(VisaResourceText, Forms) {
    struct Case {
        std::string text;
        visa::Resource::Kind kind;
        std::string host;
        int port;
        std::string device;
    };
    using K = visa::Resource::Kind;
    const Case valid[] = {
        {"TCPIP0::192.168.0.5::5025::SOCKET", K::socket, "192.168.0.5", 5025, ""},
        {"tcpip::bench-psu.lab::5025::socket", K::socket, "bench-psu.lab", 5025, ""},
        {"TCPIP12::localhost::1::SOCKET", K::socket, "localhost", 1, ""},
        {"TCPIP0::[::1]::5025::SOCKET", K::socket, "::1", 5025, ""},
        {"ASRL3::INSTR", K::serial, "", 0, "COM3"},
        {"asrl/dev/ttyUSB0::instr", K::serial, "", 0, "/dev/ttyUSB0"},
    };
    for (const Case& c : valid) {
        visa::Resource r;
        ASSERT_TRUE(visa::parseResource(c.text, r)) << c.text;
        EXPECT_EQ(r.kind, c.kind) << c.text;
        EXPECT_EQ(r.host, c.host) << c.text;
        EXPECT_EQ(r.port, c.port) << c.text;
        EXPECT_EQ(r.device, c.device) << c.text;
    }
    // Refused: ports 0 and 65536 and one with a leading zero, a wrong or missing suffix, a
    // trailing space, an empty host, a host with shell characters, GPIB and USB, ASRL0, ASRL with
    // no number, a relative path, and a newline or NUL in the device. The explicit length keeps
    // that NUL.
    const std::string invalid[] = {
        "TCPIP0::host::0::SOCKET",
        "TCPIP0::host::65536::SOCKET",
        "TCPIP0::host::05025::SOCKET",
        "TCPIP0::host::5025::INSTR",
        "TCPIP0::host::5025::SOCKET ",
        "TCPIP0::::5025::SOCKET",
        "TCPIP0::a;rm -rf /::5025::SOCKET",
        "TCPIP0::host::5025",
        "GPIB0::7::INSTR",
        "USB0::0x2A8D::0x0101::MY1::INSTR",
        "ASRL0::INSTR",
        "ASRL::INSTR",
        "ASRLdev/ttyS0::INSTR",
        "ASRL/dev/tty\nS0::INSTR",
        "ASRL3",
        "",
        std::string("ASRL/dev/x\0y::INSTR", 20),
    };
    for (const std::string& text : invalid) {
        visa::Resource r;
        EXPECT_FALSE(visa::parseResource(text, r)) << printable(text);
    }
}

// The builtin library lists what OXA_VISA_RESOURCES names, separated by ';'. Unset and empty both
// give resourceNotFound, with the count set to 0.
TEST(VisaResourceList, ComesFromTheEnvironment) {
    visa::Session rm = 0, list = 0;
    ASSERT_EQ(builtin::viOpenDefaultRM(&rm), 0);
    visa::Count count = 99;
    char name[visa::resourceNameSize];

    unsetenv("OXA_VISA_RESOURCES");
    EXPECT_EQ(builtin::viFindRsrc(rm, "?*", &list, &count, name), visa::status::resourceNotFound);
    EXPECT_EQ(count, 0u);
    setenv("OXA_VISA_RESOURCES", "", 1);
    EXPECT_EQ(builtin::viFindRsrc(rm, "?*", &list, &count, name), visa::status::resourceNotFound);

    // At 8 + 250 + 11 = 269 characters, this name is left out of the list just like the empty
    // entry and the trailing ';', leaving a count of 2.
    const std::string tooLong = "TCPIP0::" + std::string(250, 'h') + "::1::SOCKET";
    setenv("OXA_VISA_RESOURCES", ("ASRL1::INSTR;;" + tooLong + ";TCPIP0::b::5025::SOCKET;").c_str(), 1);
    ASSERT_EQ(builtin::viFindRsrc(rm, "?*", &list, &count, name), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(name, "ASRL1::INSTR");
    ASSERT_EQ(builtin::viFindNext(list, name), 0);
    EXPECT_STREQ(name, "TCPIP0::b::5025::SOCKET");
    EXPECT_EQ(builtin::viFindNext(list, name), visa::status::resourceNotFound);
    // Only "?*" is understood as a search; any other pattern is invalidExpression rather than a
    // filter.
    EXPECT_EQ(builtin::viFindRsrc(rm, "TCPIP?*", &list, &count, name), visa::status::invalidExpression);

    // Closing the manager closes its find lists; a closed handle is unknown.
    EXPECT_EQ(builtin::viClose(rm), 0);
    EXPECT_EQ(builtin::viFindNext(list, name), visa::status::invalidObject);
    EXPECT_EQ(builtin::viClose(rm), visa::status::invalidObject);
}

enum class Transport { pty, tcp };

// Each read's and write's time-out: patient where the instrument answers, so
// that a busy machine's slow reply is not taken for silence; short in the
// tests that wait one out.
constexpr std::chrono::milliseconds patientIoTimeout{5000};
constexpr std::chrono::milliseconds shortIoTimeout{300};

// Each test runs once over a pseudo-terminal and once over a loopback socket. The resource text is
// built from the pty's path or from the port the peer listens on, and the peer answers only the
// requests each test scripts.
class SubstituteLink : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        if (GetParam() == Transport::pty) {
            pty_ = std::make_unique<PtyPeer>();
            peer = pty_.get();
            resource = "ASRL" + pty_->path() + "::INSTR";
        } else {
            tcp_ = std::make_unique<TcpPeer>();
            peer = tcp_.get();
            resource = "TCPIP0::127.0.0.1::" + std::to_string(tcp_->port()) + "::SOCKET";
        }
        // The time-out is set before the open, so every read and write uses the patient value
        // unless a test lowers it.
        builtin::setIoTimeout(patientIoTimeout);
        ASSERT_EQ(builtin::viOpenDefaultRM(&rm), 0);
        ASSERT_EQ(builtin::viOpen(rm, resource.c_str(), 0, 1000, &vi), 0) << resource;
    }
    void TearDown() override { builtin::viClose(rm); }

    std::unique_ptr<PtyPeer> pty_;
    std::unique_ptr<TcpPeer> tcp_;
    InstrumentPeer* peer = nullptr;
    std::string resource;
    visa::Session rm = 0, vi = 0;
};

TEST_P(SubstituteLink, LineEndsTheReadAndEndIsALineEnd) {
    // A reply split over two writes is one read; two replies sent at once
    // are two reads.
    peer->play({{"MEASURE:VOLTage?\n", Reply{{0ms, "+1.2"}, {30ms, "5\n"}}},
                {"SYSTEM:ERROR?\n", answer("0,\"No error\"\n+0,\"No error\"\n")}});
    visa::Count written = 0;
    EXPECT_EQ(writeTo(vi, "MEASURE:VOLTage?\n", &written), 0);
    EXPECT_EQ(written, 17u);
    // "+1.2" and then "5\n" 30 ms later come back as one read ending in terminationCharacter, so a
    // pause does not end a read; only the '\n' does.
    Read r = readFrom(vi);
    EXPECT_EQ(r.status, visa::status::terminationCharacter);
    EXPECT_EQ(r.bytes, "+1.25\n");
    // The error query without its line end gets one (END), and the count
    // is still the caller's.
    EXPECT_EQ(writeTo(vi, "SYSTEM:ERROR?", &written), 0);
    EXPECT_EQ(written, 13u);
    // Both replies came in one send; this read stops at the first '\n' and leaves the second reply
    // for the next read.
    EXPECT_EQ(readFrom(vi).bytes, "0,\"No error\"\n");
    r = readFrom(vi);
    EXPECT_EQ(r.status, visa::status::terminationCharacter);
    EXPECT_EQ(r.bytes, "+0,\"No error\"\n");
    EXPECT_TRUE(peer->verify());
}

// 1023 digits plus '\n' fill the 1024-byte buffer exactly and still end on the terminator. 1024
// digits plus '\n' overflow it by one, so the first read ends with maximumCount and the line end
// comes alone in the next.
TEST_P(SubstituteLink, FullBufferAndLineEndAtTheEdge) {
    const std::string exact = std::string(1023, '7') + "\n", over = std::string(1024, '8') + "\n";
    peer->play({{"A?\n", answer(exact)}, {"B?\n", answer(over)}});
    ASSERT_EQ(writeTo(vi, "A?\n"), 0);
    Read r = readFrom(vi);
    EXPECT_EQ(r.status, visa::status::terminationCharacter) << "1024 bytes ending in the line end";
    EXPECT_EQ(r.bytes, exact);
    ASSERT_EQ(writeTo(vi, "B?\n"), 0);
    r = readFrom(vi);
    EXPECT_EQ(r.status, visa::status::maximumCount);
    EXPECT_EQ(r.bytes, std::string(1024, '8'));
    r = readFrom(vi);
    EXPECT_EQ(r.status, visa::status::terminationCharacter);
    EXPECT_EQ(r.bytes, "\n");
    EXPECT_TRUE(peer->verify());
}

TEST_P(SubstituteLink, TimeOutIsPerCallAndATrickleDoesNotExtendIt) {
    // A byte every 100 ms for 1.4 s: a time-out that the bytes kept extending
    // would last until 300 ms after the last.
    Reply trickle{{0ms, "1"}};
    // One byte comes at once and fourteen more follow 100 ms apart, spreading the reply over 1.4
    // s.
    for (int i = 0; i < 14; ++i) trickle.push_back({100ms, "2"});
    peer->play({{"SILENT?\n", silence()}, {"TRICKLE?\n", trickle}});
    builtin::setIoTimeout(shortIoTimeout);
    ASSERT_EQ(writeTo(vi, "SILENT?\n"), 0);
    auto start = Clock::now();
    Read r = readFrom(vi);
    EXPECT_EQ(r.status, visa::status::timeout);
    // Silence must last at least the 300 ms time-out, with 290 allowing for clock granularity, and
    // must end well under a second.
    EXPECT_GE(millisecondsSince(start), 290.0);
    EXPECT_LT(millisecondsSince(start), 1000.0);

    ASSERT_EQ(writeTo(vi, "TRICKLE?\n"), 0);
    // Waiting for the first byte starts the clock once bytes are flowing, so the read faces the
    // trickle from its first moment.
    ASSERT_TRUE(peer->waitArrived(1));  // the trickle has begun
    start = Clock::now();
    r = readFrom(vi);
    EXPECT_EQ(r.status, visa::status::timeout);
    EXPECT_LT(millisecondsSince(start), 1000.0) << "bytes kept arriving; the time-out still holds";
    // The bytes that came before the time-out are returned along with the timeout status.
    EXPECT_FALSE(r.bytes.empty());
    peer->settle();
}

TEST_P(SubstituteLink, AWriteDropsALateReply) {
    peer->play({{"SLOW?\n", silence()}, {"NEXT?\n", answer("next\n")}});
    builtin::setIoTimeout(shortIoTimeout);
    ASSERT_EQ(writeTo(vi, "SLOW?\n"), 0);
    EXPECT_EQ(readFrom(vi).status, visa::status::timeout);
    // Back to the patient time-out, so that the NEXT? read is not cut short.
    builtin::setIoTimeout(patientIoTimeout);
    // The reply comes once the read has given up, and is in the link when
    // the next request is written.
    const std::string late = "late\n";
    ASSERT_TRUE(peer->send(late));
    // Waiting until the late bytes have arrived puts them in the link before the next request is
    // written.
    ASSERT_TRUE(peer->waitArrived(late.size()));
    ASSERT_EQ(writeTo(vi, "NEXT?\n"), 0);
    // The late reply was discarded by the write, so this read returns only "next\n".
    EXPECT_EQ(readFrom(vi).bytes, "next\n");
    EXPECT_TRUE(peer->verify());
}

TEST_P(SubstituteLink, HangUpFailsAtOnce) {
    peer->play({{"A?\n", silence()}});
    ASSERT_EQ(writeTo(vi, "A?\n"), 0);
    peer->settle();
    peer->hangUp();
    // After the hang-up, the read must fail with an error other than timeout within 250 ms, far
    // sooner than the 5 s patient time-out, and the later write must fail too.
    const auto start = Clock::now();
    const Read r = readFrom(vi);
    EXPECT_LT(r.status, 0);
    EXPECT_NE(r.status, visa::status::timeout);
    EXPECT_LT(millisecondsSince(start), 250.0);
    EXPECT_LT(writeTo(vi, "B?\n"), 0);
}

TEST_P(SubstituteLink, ClosedSessionIsUnknown) {
    // After viClose the handle is unknown to both read and write, rather than a session that is
    // closed but still valid.
    EXPECT_EQ(builtin::viClose(vi), 0);
    EXPECT_EQ(readFrom(vi).status, visa::status::invalidObject);
    EXPECT_EQ(writeTo(vi, "A?\n"), visa::status::invalidObject);
}

INSTANTIATE_TEST_SUITE_P(Transports, SubstituteLink, ::testing::Values(Transport::pty, Transport::tcp),
                         [](const auto& info) { return info.param == Transport::pty ? "Asrl" : "Socket"; });

TEST(SubstituteOpen, RefusedPortAndBadNames) {
    visa::Session rm = 0, vi = 0;
    ASSERT_EQ(builtin::viOpenDefaultRM(&rm), 0);
    int port = 0;
    {
        // The port is taken and then closed, so connecting to it is refused and not left waiting.
        TcpPeer gone;  // a port that was just free, and is closed again
        port = gone.port();
        gone.hangUp();
    }
    const std::string refused = "TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET";
    const auto start = Clock::now();
    // The refusal comes back as resourceNotFound within 500 ms.
    EXPECT_EQ(builtin::viOpen(rm, refused.c_str(), 0, 1000, &vi), visa::status::resourceNotFound);
    EXPECT_LT(millisecondsSince(start), 500.0);
    // Names the substitute cannot serve and a null name are both invalidResourceName; an unknown
    // manager handle is invalidObject.
    EXPECT_EQ(builtin::viOpen(rm, "GPIB0::7::INSTR", 0, 1000, &vi), visa::status::invalidResourceName);
    EXPECT_EQ(builtin::viOpen(rm, nullptr, 0, 1000, &vi), visa::status::invalidResourceName);
    EXPECT_EQ(builtin::viOpen(rm + 100, refused.c_str(), 0, 1000, &vi), visa::status::invalidObject);
    builtin::viClose(rm);
}

TEST(SubstituteOpen, SerialPortsBusyFilesRefusedAndComNames) {
    oxtest::ScratchDir dir;
    visa::Session rm = 0, first = 0, second = 0;
    ASSERT_EQ(builtin::viOpenDefaultRM(&rm), 0);
    PtyPeer peer;
    // Whatever the line was set to before, the session runs it at 9600 8N1.
    std::error_code code;
    // The line is first set to 4800 baud, 7 data bits, even parity and two stop bits, so the later
    // check shows that viOpen itself set 9600 8N1.
    int fd = platform::openSerialPort(peer.path(), code);
    ASSERT_GE(fd, 0) << code.message();
    platform::SerialLine line;
    line.baudRate = 4800;
    line.dataBits = 7;
    line.parity = platform::Parity::even;
    line.stopBits = platform::StopBits::two;
    ASSERT_TRUE(platform::configureSerialLine(fd, line, code)) << code.message();
    platform::closeSerialPort(fd);

    const std::string resource = "ASRL" + peer.path() + "::INSTR";
    ASSERT_EQ(builtin::viOpen(rm, resource.c_str(), 0, 1000, &first), 0);
    // A second session on the same port is refused with resourceBusy while the first is open;
    // after viClose the port can be opened directly again.
    EXPECT_EQ(builtin::viOpen(rm, resource.c_str(), 0, 1000, &second), visa::status::resourceBusy);
    builtin::viClose(first);
    fd = platform::openSerialPort(peer.path(), code);
    ASSERT_GE(fd, 0) << "free again after viClose: " << code.message();
    // The settings read back are the ones the session left on the line, read only after the
    // session is closed.
    ASSERT_TRUE(platform::readSerialLine(fd, line, code));
    platform::closeSerialPort(fd);
    EXPECT_EQ(line.baudRate, 9600u);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, platform::Parity::none);
    EXPECT_EQ(line.stopBits, platform::StopBits::one);

    // ASRL<n> is the port COMn, found in OXA_PORT_DIR.
    dir.makeDir("ports");
    // ASRL7 is looked up as COM7 in OXA_PORT_DIR, and the symlink placed there leads to the pty.
    ASSERT_EQ(symlink(peer.path().c_str(), (dir.path() + "/ports/COM7").c_str()), 0);
    setenv("OXA_PORT_DIR", (dir.path() + "/ports").c_str(), 1);
    ASSERT_EQ(builtin::viOpen(rm, "ASRL7::INSTR", 0, 1000, &first), 0);
    peer.play({{"*IDN?\n", silence()}});
    // The request is written without a line end and reaches the peer with one, which verify checks
    // against the scripted "*IDN?\n".
    EXPECT_EQ(writeTo(first, "*IDN?"), 0);
    EXPECT_TRUE(peer.verify());
    unsetenv("OXA_PORT_DIR");

    // A regular file is no serial port: refused, and left as it was.
    const std::string file = dir.path() + "/notes.txt";
    // The contents, the modification nanoseconds and the access seconds are compared, so a write
    // or a read made through the refused open would show.
    dir.write("notes.txt", "keep me\n");
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    EXPECT_EQ(builtin::viOpen(rm, ("ASRL" + file + "::INSTR").c_str(), 0, 1000, &second),
              visa::status::resourceNotFound);
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(dir.read("notes.txt"), "keep me\n");
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    builtin::viClose(rm);
}

TEST(SubstituteTiming, ReadWaitsTwoSecondsByDefault) {
    // The product's own time-out, waited out once.
    PtyPeer peer;
    visa::Session rm = 0, vi = 0;
    ASSERT_EQ(builtin::viOpenDefaultRM(&rm), 0);
    ASSERT_EQ(builtin::viOpen(rm, ("ASRL" + peer.path() + "::INSTR").c_str(), 0, 1000, &vi), 0);
    // The default time-out is expected here, and a read on a silent pty waits it out: at least
    // 1990 ms and under 3 s.
    EXPECT_EQ(builtin::ioTimeout(), 2000ms);
    const auto start = Clock::now();
    EXPECT_EQ(readFrom(vi).status, visa::status::timeout);
    EXPECT_GE(millisecondsSince(start), 1990.0);
    EXPECT_LT(millisecondsSince(start), 3000.0);
    builtin::viClose(rm);
}
