#include "tests/sim/fastphotometer/fastphotometer_server.h"

#include <unistd.h>

#include <array>
#include <boost/asio.hpp>
#include <future>
#include <thread>

#include "tests/support/pty_peer.h"

namespace sim {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Most bytes handed to one write; a few milliseconds of the fastest stream.
constexpr std::size_t kChunk = 64 * 1024;
// The sender looks again at least this often, whatever is due.
constexpr auto kIdleLook = std::chrono::milliseconds(50);

}  // namespace

struct FastPhotometerServer::Impl {
    enum class Line { none, pty, tcp };

    FastPhotometerSimulator& sim;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    asio::steady_timer timer{io};

    testsupport::PtyEnds pty;
    std::string ptyPath;
    asio::posix::stream_descriptor ptyStream{io};
    std::array<std::uint8_t, 4096> ptyBuffer{};

    tcp::acceptor acceptor{io};
    tcp::socket socket{io};
    std::array<std::uint8_t, 4096> tcpBuffer{};
    int port = 0;
    bool connected = false;  // written on the I/O thread, read by tcpConnected() through it
    // Which connection a read belongs to: a read of a replaced connection may
    // complete (end of file) after its successor was taken.
    unsigned connection = 0;

    Line active = Line::none;
    bool writing = false;
    Line writingLine = Line::none;
    bool stopping = false;  // the server is going: nothing is started any more
    Bytes sending;

    std::thread thread;

    Impl(FastPhotometerSimulator& s, Lines lines) : sim(s) {
        if (lines.pty) {
            pty = testsupport::openPeerPty();
            ptyPath = pty.path;
            // The stream owns a duplicate of the master, so that the server
            // can close it independently of the ends it was given.
            ptyStream.assign(::dup(pty.master));
            active = Line::pty;
            readPty();
        }
        if (lines.tcp) {
            const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
            acceptor.open(loopback.protocol());
            acceptor.set_option(tcp::acceptor::reuse_address(true));
            acceptor.bind(loopback);
            acceptor.listen();
            port = acceptor.local_endpoint().port();
            accept();
        }
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() {
        work.reset();
        asio::post(io, [this] {
            boost::system::error_code ignored;
            stopping = true;
            timer.cancel();
            acceptor.close(ignored);
            socket.close(ignored);
            ptyStream.close(ignored);
        });
        thread.join();
        testsupport::closePeerPty(pty);
    }

    // Runs `f` on the I/O thread and waits for it.
    template <class F>
    auto onIoThread(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        asio::post(io, [&task] { task(); });
        return result.get();
    }

    void readPty() {
        ptyStream.async_read_some(asio::buffer(ptyBuffer), [this](const boost::system::error_code& ec, std::size_t n) {
            if (ec) {
                // Cancelled to give up a write: reading goes on. Closed: done.
                if (ec == asio::error::operation_aborted && ptyStream.is_open() && !stopping) readPty();
                return;
            }
            sim.receive(ptyBuffer.data(), n, SimClock::now());
            use(Line::pty);
            restartSender();
            readPty();
        });
    }

    void accept() {
        acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket peer) {
            if (ec) return;  // the listener closed
            boost::system::error_code ignored;
            if (socket.is_open()) dropConnection();
            socket = std::move(peer);
            socket.set_option(tcp::no_delay(true), ignored);
            connected = true;
            use(Line::tcp);
            readTcp(++connection);
            restartSender();
            accept();
        });
    }

    void readTcp(unsigned id) {
        socket.async_read_some(asio::buffer(tcpBuffer), [this, id](const boost::system::error_code& ec, std::size_t n) {
            if (id != connection) return;  // a connection since replaced
            if (ec) {
                if (ec != asio::error::operation_aborted)
                    dropConnection();
                else if (socket.is_open() && !stopping)
                    readTcp(id);  // cancelled to give up a write
                return;
            }
            sim.receive(tcpBuffer.data(), n, SimClock::now());
            use(Line::tcp);
            restartSender();
            readTcp(id);
        });
    }

    void dropConnection() {
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        connected = false;
        if (active == Line::tcp) active = Line::none;  // until a request comes in on a line
    }

    // The photometer answers on the line its latest request came in on. A
    // write still waiting on the other line (nobody may read it) is given up.
    void use(Line line) {
        if (line == active) return;
        if (writing && writingLine != line) {
            boost::system::error_code ignored;
            if (writingLine == Line::pty)
                ptyStream.cancel(ignored);
            else
                socket.cancel(ignored);
        }
        active = line;
    }

    void restartSender() {
        timer.cancel();
        send();
    }

    template <class Stream>
    void write(Stream& stream) {
        writing = true;
        writingLine = active;
        asio::async_write(stream, asio::buffer(sending), [this](const boost::system::error_code&, std::size_t) {
            // A failed write loses the line; the reader notices and closes it.
            writing = false;
            send();
        });
    }

    void send() {
        if (writing || stopping) return;
        const auto now = SimClock::now();
        const bool open = (active == Line::pty && ptyStream.is_open()) || (active == Line::tcp && socket.is_open());
        if (open) {
            sending = sim.takeDue(now, kChunk);
            if (!sending.empty()) {
                if (active == Line::pty)
                    write(ptyStream);
                else
                    write(socket);
                return;
            }
        }
        // Without a line, output waits for one (it is not taken meanwhile).
        const auto due = open ? sim.nextDue() : SimClock::time_point::max();
        timer.expires_at(due < now + kIdleLook ? due : now + kIdleLook);
        timer.async_wait([this](const boost::system::error_code& ec) {
            if (!ec) send();
        });
    }
};

FastPhotometerServer::FastPhotometerServer(FastPhotometerSimulator& simulator, Lines lines)
    : impl_(std::make_unique<Impl>(simulator, lines)) {}

FastPhotometerServer::~FastPhotometerServer() = default;

const std::string& FastPhotometerServer::ptyPath() const {
    return impl_->ptyPath;
}

int FastPhotometerServer::tcpPort() const {
    return impl_->port;
}

void FastPhotometerServer::inject(const Bytes& bytes) {
    impl_->sim.inject(bytes);
    kick();
}

void FastPhotometerServer::hangUpPty() {
    impl_->onIoThread([this] {
        boost::system::error_code ignored;
        impl_->ptyStream.close(ignored);
        if (impl_->active == Impl::Line::pty) impl_->active = Impl::Line::none;
    });
    // Without any open end the driver's side reads a hang-up.
    testsupport::closePeerPty(impl_->pty);
}

void FastPhotometerServer::closeConnection() {
    impl_->onIoThread([this] { impl_->dropConnection(); });
}

bool FastPhotometerServer::tcpConnected() const {
    return impl_->onIoThread([this] { return impl_->connected; });
}

void FastPhotometerServer::kick() {
    asio::post(impl_->io, [this] { impl_->restartSender(); });
}

}  // namespace sim
