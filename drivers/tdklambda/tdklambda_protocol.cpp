#include "drivers/tdklambda/tdklambda_protocol.h"

#include "framework/scpi_reply.h"
#include "framework/scpi_serial_session.h"

namespace tdklambda {

std::string replyText(const std::string& received) {
    const std::size_t start = received.find_first_not_of('\n');
    if (start == std::string::npos) return {};
    const std::size_t end = received.find('\n', start);
    return received.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool acknowledged(const std::string& reply) {
    return reply.find("OK") != std::string::npos;
}

double switchValue(const std::string& reply) {
    return reply.find("ON") != std::string::npos ? 1.0 : 0.0;
}

std::string commandRequest(const std::string& command, const std::string& value) {
    return command + " " + value + "\r";
}

bool Protocol::exchange(const std::string& request, std::string& reply) {
    std::string received;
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
        if (exchange(commandRequest(command, value), reply) && acknowledged(reply)) return true;
    }
    return false;
}

bool Protocol::commandNumber(const std::string& command, double value) {
    return this->command(command, oxa::scpi::numberText(value));
}

}  // namespace tdklambda
