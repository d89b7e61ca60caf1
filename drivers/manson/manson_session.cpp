#include "drivers/manson/manson_session.h"

#include <ostream>

#include "drivers/manson/manson_protocol.h"

namespace Manson {

Session::Session(boost::asio::serial_port& port, int timeoutMs, OXAutomationDriver* driver, std::ostream* trace)
    : io_(port, timeoutMs, driver), trace_(trace) {}

bool Session::query(const std::string& request, std::string& token) {
    std::string reply;
    if (!transact(request, queryReplyBytes, reply)) return false;
    token = firstToken(reply);
    if (trace_) *trace_ << "RESPONSE " << token << std::endl;
    return true;
}

bool Session::command(const std::string& request) {
    std::string reply;
    return transact(request, commandReplyBytes, reply);
}

bool Session::transact(const std::string& request, std::size_t replyBytes, std::string& reply) {
    // The trace names the transaction once, before its attempts, whether or
    // not a write then succeeds (a closed port traces too).
    if (trace_) *trace_ << "REQUEST " << request << std::endl;
    // Each attempt drops stale input first, so that a late acknowledgement
    // of a timed-out attempt does not answer this one; silence, or a full
    // buffer without "OK\r", tries again.
    for (int attempt = 0; attempt < attempts; ++attempt)
        if (io_.exchange(request, acknowledgement, replyBytes, reply)) return true;
    return false;
}

}  // namespace Manson
