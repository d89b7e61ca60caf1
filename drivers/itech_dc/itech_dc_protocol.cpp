/*
 * A Protocol wraps one device operation's ScpiSerialSession together with the build's settings,
 * and it uses the driver only to set error text. query and queryNumber read. command writes and
 * then confirms through checkError, and commandNumber formats its number and goes through command.
 * It holds references only, so the session, build and driver must outlive it.
 */
#include "drivers/itech_dc/itech_dc_protocol.h"

#include <iostream>

#include "framework/oxautomation_driver.h"
#include "framework/scpi_reply.h"
#include "framework/scpi_serial_session.h"

namespace itech_dc {

Protocol::Protocol(ScpiSerialSession& session, const Build& build, OXAutomationDriver& driver)
    : session_(session), build_(build), driver_(driver) {}

bool Protocol::query(const std::string& command, std::string& reply) {
    if (build_.echoQueries) std::cout << "REQUEST " << command << std::endl;
    // A failed query prints REQUEST but no RESPONSE.
    if (!session_.queryLine(command, build_.queryReplyBytes, reply)) return false;
    if (build_.echoQueries) std::cout << "RESPONSE " << reply << std::endl;
    return true;
}

bool Protocol::queryNumber(const std::string& command, double& value) {
    std::string reply;
    if (!query(command, reply)) return false;
    value = oxa::scpi::leadingNumber(reply);
    return true;
}

int Protocol::checkError(std::string& reply) {
    return session_.checkError(reply, build_.errorReporter);
}

bool Protocol::command(const std::string& command, const std::string& value, char* errorText) {
    for (int attempt = 0; attempt < ScpiSerialSession::attempts; ++attempt) {
        // Stale input is dropped so that the error check reads this command's answer, not an old
        // line.
        session_.discardInput();
        // A failed send skips the error check and tries again without touching errorText.
        if (!session_.send(command + " " + value + "\n")) continue;
        std::string reply;
        if (checkError(reply) == 0) return true;
        // A later success still returns true, with this refusal left in errorText.
        driver_.setError(errorText, reply);
    }
    return false;
}

bool Protocol::commandNumber(const std::string& command, double value, char* errorText) {
    // this-> is needed because the parameter named command hides the member function.
    return this->command(command, oxa::scpi::numberText(value), errorText);
}

}  // namespace itech_dc
