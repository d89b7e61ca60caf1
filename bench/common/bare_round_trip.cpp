/*
 * Measures the mean time of one request/reply on a serial port with Boost.Asio, with nothing else
 * running on the line. A chain of callbacks writes the request, reads up to the terminator, drops
 * that reply and starts the next round trip, until `count` are done. Everything runs on the one
 * thread inside io.run, so the locals that the handlers share need no locking. A steady_timer
 * bounds the whole run, and whichever of the chain and the timer finishes first stops the other,
 * so io.run returns.
 */
#include "bench/common/bare_round_trip.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <stdexcept>

namespace oxbench {

double bareRoundTrip(const std::string& path, const std::string& request, char terminator, int count,
                     std::chrono::seconds limit) {
    boost::asio::io_context io;
    boost::asio::serial_port port(io, path);
    boost::asio::steady_timer deadline(io);
    boost::asio::streambuf received;
    boost::system::error_code failure;
    int done = 0;
    // Held in a std::function, captured by reference, so that the read handler can call it again
    // to start the next round trip.
    std::function<void()> next = [&] {
        if (done == count) {
            deadline.cancel();
            return;
        }
        boost::asio::async_write(port, boost::asio::buffer(request),
                                 [&](const boost::system::error_code& error, std::size_t) {
                                     if (error) {
                                         failure = error;
                                         deadline.cancel();
                                         return;
                                     }
                                     boost::asio::async_read_until(
                                         port, received, terminator,
                                         [&](const boost::system::error_code& error, std::size_t bytes) {
                                             if (error) {
                                                 failure = error;
                                                 deadline.cancel();
                                                 return;
                                             }
                                             // read_until may read past the terminator, and any
                                             // such extra bytes stay in `received` as the start of
                                             // the next reply.
                                             received.consume(bytes);
                                             ++done;
                                             next();
                                         });
                                 });
    };
    bool timedOut = false;
    deadline.expires_after(limit);
    deadline.async_wait([&](const boost::system::error_code& error) {
        if (error) return;  // cancelled: finished in time
        timedOut = true;
        // The pending read then fails and records `failure`, but timedOut is checked first below,
        // so the time-out message wins.
        port.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    next();
    io.run();
    const double total =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    port.close();
    if (timedOut)
        throw std::runtime_error("the peer did not answer: " + std::to_string(done) + " of " +
                                 std::to_string(count) + " bare round trips in " + std::to_string(limit.count()) +
                                 " s");
    if (failure) throw std::runtime_error("bare round trip: " + failure.message());
    return total / count;
}

}  // namespace oxbench
