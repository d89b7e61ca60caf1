// The loopback TCP peer: the same conversation machinery as on a
// pseudo-terminal, plus what a network instrument does to a connection.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "tests/support/pty_peer.h"

using namespace testsupport;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The driver's end, driven by hand.
struct Client {
    asio::io_context context;
    tcp::socket socket{context};

    explicit Client(const TcpPeer& peer) {
        socket.connect({asio::ip::make_address(TcpPeer::address), static_cast<unsigned short>(peer.port())});
    }
    void send(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }
    // Exactly `size` bytes, or what came before the connection ended or
    // `limit` passed (then `error` is timed_out): the bytes are meant to
    // come, and a busy machine gets a while to deliver them, but a test that
    // waits for more than comes fails instead of hanging.
    std::string receive(size_t size, boost::system::error_code& error, std::chrono::milliseconds limit = 5s) {
        std::string out(size, '\0');
        size_t got = 0;
        bool done = false;
        asio::async_read(socket, asio::buffer(out), [&](const boost::system::error_code& e, size_t n) {
            error = e;
            got = n;
            done = true;
        });
        context.restart();
        context.run_for(limit);
        if (!done) {
            socket.cancel();
            context.restart();
            context.run();  // the read ends, aborted unless it has just completed
            if (error == asio::error::operation_aborted) error = asio::error::timed_out;
        }
        out.resize(got);
        return out;
    }
    std::string receive(size_t size, std::chrono::milliseconds limit = 5s) {
        boost::system::error_code error;
        return receive(size, error, limit);
    }
};

}  // namespace

TEST(TcpPeer, PlaysTheTableOverEachConnectionInTurn) {
    TcpPeer peer;
    peer.play({{"A\n", answer("a\n")}, {"B\n", answer("bb\n")}});
    {
        Client first(peer);
        first.send("A\n");
        EXPECT_EQ(first.receive(2), "a\n");
    }
    // The next connection is served once the first has closed.
    Client second(peer);
    second.send("B\n");
    EXPECT_EQ(second.receive(3), "bb\n");
    EXPECT_TRUE(peer.verify());
    EXPECT_EQ(peer.connections(), 2u);
    EXPECT_EQ(peer.received(), "A\nB\n");
}

TEST(TcpPeer, ServesAResponderAndShowsDepartures) {
    TcpPeer peer;
    peer.serve([](const std::string& request) { return answer("<" + request + ">\n"); });
    Client client(peer);
    client.send("X\nY\n");
    EXPECT_EQ(client.receive(8), "<X>\n<Y>\n");
    peer.serve(nullptr);
    peer.clear();
    peer.play({{"EXPECTED\n", silence()}});
    client.send("OTHER\n");
    auto verdict = peer.verify();
    ASSERT_FALSE(verdict);
    EXPECT_NE(std::string(verdict.message()).find("departed from the conversation at exchange 1 of 1"),
              std::string::npos)
        << verdict.message();
}

TEST(TcpPeer, SendsAndStreamsIntoTheConnection) {
    TcpPeer peer;
    Client client(peer);
    ASSERT_TRUE(peer.waitForConnections(1));
    EXPECT_TRUE(peer.send("hello"));
    EXPECT_EQ(client.receive(5), "hello");
    peer.stream(Stream::flatOut(1000000));
    const std::string got = client.receive(1000000, 20s);
    EXPECT_EQ(got.size(), 1000000u);
    EXPECT_EQ(countingMismatch(got), std::string::npos);
    EXPECT_TRUE(peer.waitStreamed());
}

TEST(TcpPeer, TellsWhenWhatItSentHasArrived) {
    TcpPeer peer;
    EXPECT_FALSE(peer.waitArrived(0, 50ms)) << "no connection";
    Client client(peer);
    ASSERT_TRUE(peer.waitForConnections(1));
    EXPECT_TRUE(peer.send("abc"));
    EXPECT_TRUE(peer.waitArrived(3));
    EXPECT_FALSE(peer.waitArrived(4, 50ms)) << "more than was sent";
    EXPECT_EQ(client.receive(3), "abc");
}

TEST(TcpPeer, ClosesResetsAndHangsUp) {
    TcpPeer peer;
    {
        Client client(peer);
        ASSERT_TRUE(peer.waitForConnections(1));
        peer.closeConnection();
        boost::system::error_code error;
        EXPECT_EQ(client.receive(1, error), "");
        EXPECT_EQ(error, asio::error::eof);
        EXPECT_FALSE(peer.connected());
    }
    {
        Client client(peer);
        ASSERT_TRUE(peer.waitForConnections(2));
        peer.resetConnection();
        boost::system::error_code error;
        EXPECT_EQ(client.receive(1, error), "");
        EXPECT_EQ(error, asio::error::connection_reset);
    }
    {
        Client client(peer);  // stays silent: the connection is just open
        ASSERT_TRUE(peer.waitForConnections(3));
        EXPECT_TRUE(peer.connected());
    }
    const int port = peer.port();
    peer.hangUp();
    asio::io_context context;
    tcp::socket socket(context);
    boost::system::error_code error;
    socket.connect({asio::ip::make_address(TcpPeer::address), static_cast<unsigned short>(port)}, error);
    EXPECT_EQ(error, asio::error::connection_refused);
    EXPECT_FALSE(peer.send("x"));
}
