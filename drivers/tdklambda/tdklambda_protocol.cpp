/*
 * Carries out the supply's transactions over the caller's ScpiSerialSession. Each exchange reads
 * up to a carriage return, at most replyBytes, and trims the reply with replyText. query and
 * command retry ScpiSerialSession::attempts times; queryNumber tries once.
 */
#include "drivers/tdklambda/tdklambda_protocol.h"

#include "framework/scpi_reply.h"
#include "framework/scpi_serial_session.h"

namespace tdklambda {

bool Protocol::exchange(const std::string& request, std::string& reply) {
    std::string received;
    // A failed exchange leaves reply as it was, so callers must check the result before using it.
    if (!session_.exchange(request, "\r", replyBytes, received)) return false;
    reply = replyText(received);
    return true;
}

bool Protocol::query(const std::string& command, std::string& reply) {
    for (int attempt = 0; attempt < ScpiSerialSession::attempts; ++attempt)
        if (exchange(command + "\r", reply)) return true;
    return false;
}

bool Protocol::queryNumber(const std::string& command, double& value) {
    std::string reply;
    if (!exchange(command + "\r", reply)) return false;
    value = oxa::scpi::leadingNumber(reply);
    return true;
}

bool Protocol::command(const std::string& command, const std::string& value) {
    for (int attempt = 0; attempt < ScpiSerialSession::attempts; ++attempt) {
        std::string reply;
        // A reply without "OK", such as an error code, counts as a failed attempt, and the request
        // is sent again.
        if (exchange(commandRequest(command, value), reply) && acknowledged(reply)) return true;
    }
    return false;
}

bool Protocol::commandNumber(const std::string& command, double value) {
    return this->command(command, oxa::scpi::numberText(value));
}

}  // namespace tdklambda
