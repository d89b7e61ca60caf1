// The fast photometer's links end to end: a COM port on a pseudo-terminal
// and TCP on loopback, each with a peer that plays the photometer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "link_events.h"
#include "links/serial_data_connection.h"
#include "links/tcp_data_connection.h"
#include "tests/support/pty_peer.h"

using namespace testsupport;
using namespace linktest;
namespace fs = std::filesystem;

namespace {

constexpr int comNumber = 7;

// OXA_PORT_DIR with COM7 standing for the peer's pseudo-terminal.
class PortDir {
public:
    explicit PortDir(const PtyPeer& peer) {
        char pattern[] = "/tmp/oxa-links-XXXXXX";
        dir_ = mkdtemp(pattern);
        fs::create_symlink(peer.path(), dir_ / ("COM" + std::to_string(comNumber)));
        setenv("OXA_PORT_DIR", dir_.c_str(), 1);
    }
    ~PortDir() {
        unsetenv("OXA_PORT_DIR");
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

private:
    fs::path dir_;
};

// A link and a peer of the same kind, for tests that run on both.
struct ComBench {
    PtyPeer peer;
    PortDir dir{peer};
    SerialDataConnection link;
    ComBench() { link.configureSerialPort(comNumber, 3000000, 0, 100, 1024, 4096); }
    std::string error() { return link.lastError(); }
};

// A TCP link whose reads wait only briefly, so that a test never sits out
// the real 200 ms.
class QuickTcp : public TCPDataConnection {
public:
    QuickTcp() : TCPDataConnection(std::chrono::milliseconds(20)) {}
};

struct TcpBench {
    TcpPeer peer;
    QuickTcp link;
    TcpBench() { link.configureTcp(TcpPeer::address, peer.port(), 0, 1000, 8192, 8192); }
    std::string error() { return link.lastErrorText(); }
};

template <class Bench>
class Links : public ::testing::Test {};
using Kinds = ::testing::Types<ComBench, TcpBench>;
TYPED_TEST_SUITE(Links, Kinds);

}  // namespace

TYPED_TEST(Links, OpenStreamWriteClose) {
    TypeParam bench;
    LinkEvents events(bench.link);
    bench.link.setNoDataWait(1);
    EXPECT_TRUE(bench.link.isClosed());
    ASSERT_TRUE(bench.link.open()) << bench.error();
    EXPECT_TRUE(bench.link.isOpen());
    bench.peer.stream(Stream::flatOut(500000));
    ASSERT_TRUE(events.waitBytes(500000));
    const std::string got = events.bytes();
    EXPECT_EQ(got.size(), 500000u);
    EXPECT_EQ(countingMismatch(got), std::string::npos);
    EXPECT_EQ(events.bytesReceivedTotal(), 500000);

    EXPECT_TRUE(bench.link.write(ByteList{0x55, 0xAA, 0x01}));
    EXPECT_TRUE(bench.peer.waitReceived(3));
    EXPECT_EQ(bench.peer.received(), "\x55\xAA\x01");

    bench.link.close();
    EXPECT_TRUE(bench.link.isClosed());
    EXPECT_EQ(events.events(), (std::vector<std::string>{"opened", "state: Open", "closed", "state: Closed"}));
}
