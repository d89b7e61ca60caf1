#include "links/tcp_data_connection.h"

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;

TCPDataConnection::TCPDataConnection() : TCPDataConnection(std::chrono::milliseconds(200)) {}

TCPDataConnection::TCPDataConnection(std::chrono::milliseconds readWait) : readWait_(readWait), socket_(context_) {}

TCPDataConnection::~TCPDataConnection() {
    shutDown();
}

void TCPDataConnection::configureTcp(const std::string& host, int port, int readTimeoutMs, int writeTimeoutMs,
                                     int inBufferBytes, int outBufferBytes) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    host_ = host;
    port_ = port;
    readTimeoutMs_ = readTimeoutMs;
    writeTimeoutMs_ = writeTimeoutMs;
    inBufferBytes_ = inBufferBytes;
    outBufferBytes_ = outBufferBytes;
}

std::string TCPDataConnection::lastErrorText() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return lastErrorText_;
}

bool TCPDataConnection::deviceIsOpen() {
    return socket_.is_open();
}

bool TCPDataConnection::deviceOpen() {
    const asio::ip::address address = asio::ip::make_address(host_);  // throws on a bad text
    if (port_ < 1 || port_ > 65535) {
        // A port number that would wrap round to another port.
        lastErrorText_ = "TCP port " + std::to_string(port_) + " is out of range (1..65535)";
        return false;
    }
    boost::system::error_code error;
    socket_.connect(tcp::endpoint(address, static_cast<unsigned short>(port_)), error);
    if (error) {
        lastErrorText_ = error.message();
        // A failed connect leaves the socket open: close it so that the link
        // reports closed and the next open connects again.
        boost::system::error_code ignored;
        socket_.close(ignored);
        return false;
    }
    socket_.set_option(tcp::no_delay(true), error);
    return true;
}

void TCPDataConnection::deviceClose() {
    socket_.close();  // throws boost::system::system_error("close") on failure
}

namespace {

// Runs on `context` the one asynchronous operation `start` begins on
// `socket`, for at most `limit`: past it the socket's pending operations are
// cancelled. `start` gets what its completion handler calls last, and the
// flag that the limit has passed. True when the limit cut the operation short.
//
// A composed operation (a write in several steps) may sit between two steps
// when the limit passes, with nothing pending for the cancel to reach; it
// must look at the flag before each step, or its next step would wait for as
// long as the peer takes nothing.
template <class Start>
bool runWithin(asio::io_context& context, tcp::socket& socket, std::chrono::milliseconds limit, Start start) {
    context.restart();
    asio::steady_timer deadline(context, limit);
    bool timedOut = false;
    start([&deadline] { deadline.cancel(); }, timedOut);
    deadline.async_wait([&](const boost::system::error_code& error) {
        if (error == asio::error::operation_aborted) return;
        timedOut = true;
        boost::system::error_code ignored;
        socket.cancel(ignored);
    });
    context.run();
    return timedOut;
}

}  // namespace

int TCPDataConnection::deviceRead(std::uint8_t* buffer, int size) {
    boost::system::error_code result;
    std::size_t received = 0;
    const bool timedOut = runWithin(context_, socket_, readWait_, [&](auto finished, const bool&) {
        socket_.async_receive(asio::buffer(buffer, static_cast<std::size_t>(size)),
                              [&, finished](const boost::system::error_code& error, std::size_t n) {
                                  result = error;
                                  received = n;
                                  finished();
                              });
    });
    if (!result) return static_cast<int>(received);
    if (result == asio::error::operation_aborted && timedOut) return 0;
    // End-of-file or a failed receive: the device has gone.
    lastErrorText_ = result.message();
    return -1;
}

bool TCPDataConnection::deviceWrite(const std::uint8_t* data, int length) {
    const std::size_t size = static_cast<std::size_t>(length);
    if (writeTimeoutMs_ <= 0) {
        // No time-out: as long as it takes, as on a COM port.
        boost::system::error_code error;
        asio::write(socket_, asio::buffer(data, size), error);
        if (error) lastErrorText_ = error.message();
        return !error;
    }
    // A peer that stops reading fills the socket buffers; the write then
    // gives up at its time-out, so that neither the caller nor the reader
    // (locked out meanwhile) waits for ever.
    boost::system::error_code result;
    std::size_t sent = 0;
    const bool timedOut =
        runWithin(context_, socket_, std::chrono::milliseconds(writeTimeoutMs_), [&](auto finished, const bool& cut) {
            // All of it, as asio::write would, but no step after the time-out.
            const auto untilCut = [&cut](const boost::system::error_code& error, std::size_t n) -> std::size_t {
                return cut ? 0 : asio::transfer_all()(error, n);
            };
            asio::async_write(socket_, asio::buffer(data, size), untilCut,
                              [&, finished](const boost::system::error_code& error, std::size_t n) {
                                  result = error;
                                  sent = n;
                                  finished();
                              });
        });
    if (!result && sent == size) return true;
    if (timedOut) {
        // The peer got a truncated request.
        lastErrorText_ = "Write timed out: " + std::to_string(sent) + " of " + std::to_string(length) + " bytes sent";
    } else {
        lastErrorText_ = result.message();
    }
    return false;
}

bool TCPDataConnection::deviceFlush() {
    // Drains what has arrived: one receive of what the socket has, for at
    // most 200 ms.
    const std::size_t waiting = socket_.available();  // throws boost::system::system_error("available")
    std::vector<std::uint8_t> sink(waiting);
    runWithin(context_, socket_, std::chrono::milliseconds(200), [&](auto finished, const bool&) {
        socket_.async_receive(asio::buffer(sink),
                              [finished](const boost::system::error_code&, std::size_t) { finished(); });
    });
    return true;
}

std::string TCPDataConnection::deviceError() {
    return lastErrorText_;
}

bool TCPDataConnection::readerFailed(const std::string& what) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    lastErrorText_ = what;
    return false;
}
