#pragma once
// One device operation's transactions with a Manson supply: each request is
// sent and acknowledged by "OK\r" within three attempts, on the timed I/O of
// framework/scpi_serial_session.h. Transactions never write an error text: a
// supply that does not acknowledge gives false and nothing more.
#include <boost/asio/serial_port.hpp>
#include <cstddef>
#include <iosfwd>
#include <string>

#include "framework/scpi_serial_session.h"

class OXAutomationDriver;

namespace Manson {

class Session {
public:
    // With `trace`, every transaction writes "REQUEST " and its request bytes
    // there once (however many attempts it takes, and whether or not the
    // request could be written), and every answered query "RESPONSE " and
    // its token.
    Session(boost::asio::serial_port& port, int timeoutMs, OXAutomationDriver* driver, std::ostream* trace = nullptr);

    // Sends `request` (complete, with its CR) and reads up to "OK\r" into at
    // most 256 bytes; `token` is the reply's first token.
    bool query(const std::string& request, std::string& token);
    // Sends `request` and reads up to "OK\r" into at most 255 bytes; what
    // comes before the acknowledgement is not looked at.
    bool command(const std::string& request);

    static constexpr int attempts = 3;
    static constexpr std::size_t queryReplyBytes = 256;
    static constexpr std::size_t commandReplyBytes = 255;

private:
    bool transact(const std::string& request, std::size_t replyBytes, std::string& reply);

    ScpiSerialSession io_;
    std::ostream* trace_;
};

}  // namespace Manson
