#include "drivers/manson/manson_session.h"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/streambuf.hpp>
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
    if (trace_) *trace_ << "REQUEST " << request << std::endl;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // A late acknowledgement of a timed-out attempt must not answer this
        // one.
        io_.discardInput();
        boost::asio::streambuf out;
        std::ostream(&out) << request;
        if (!io_.write(out)) continue;
        boost::asio::streambuf in(replyBytes);
        if (!io_.readUntil(in, acknowledgement)) continue;  // silence, or a full buffer without "OK\r"
        const auto data = in.data();
        reply.assign(boost::asio::buffers_begin(data), boost::asio::buffers_end(data));
        return true;
    }
    return false;
}

}  // namespace Manson
