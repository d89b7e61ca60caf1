/*
 * Reads and writes SDP points, each operation on a session of its own. A read sends the point's
 * getCommand with the current address and decodes the token by point name. A write chooses the
 * command word and argument by point name and needs a single acknowledgement.
 */
#include "drivers/manson_sdp/oxsdp.h"

#include "drivers/manson/manson_protocol.h"
#include "drivers/manson_sdp/sdp_protocol.h"
#include "drivers/manson_sdp/sdp_table.h"
#include "framework/scpi_reply.h"

OXSdp::OXSdp(int timeoutMs) : GuardedDevice(sdp::caption, sdp::points, sdp::items, timeoutMs) {}

int OXSdp::address() {
    // Looked up on every request, so a changed address applies from the next request on.
    return configValue<int>("address").value;
}

bool OXSdp::query(Manson::Session& session, const std::string& word, std::string& reply, char*) {
    // errorText is never passed on; a failure is only the false result.
    return session.query(Manson::sdpQuery(word, address()), reply);
}

bool OXSdp::command(Manson::Session& session, const std::string& word, const std::string& argument, char*) {
    return session.command(Manson::sdpCommand(word, address(), argument));
}

bool OXSdp::commandNumber(Manson::Session& session, const std::string& word, double value, char* errorText) {
    return command(session, word, oxa::scpi::numberText(value), errorText);
}

int OXSdp::readPoint(int pointId, PointValue* value, char* errorText) {
    const Point* point = operand(pointId, value, errorText);
    if (!point) return -1;
    auto io = session();
    std::string token;
    if (!query(io, point->getCommand, token, errorText)) return -1;
    double decoded = 0.0;
    // A token without the point's flags or field is no reading: the value
    // stays as it was rather than reporting a failed read as 0.
    if (!sdp::decode(point->name, token, decoded)) return -1;
    value->value = decoded;
    return 0;
}

int OXSdp::writePoint(int pointId, PointValue* value, char* errorText) {
    const Point* point = operand(pointId, value, errorText);
    if (!point) return -1;
    const double v = value->value;
    const std::string& name = point->name;

    // The point's setCommand is the default; only lock replaces the word itself.
    std::string word = point->setCommand;
    std::string argument;
    if (name == "lock") {
        // Lock sends no argument: for address 1 the request is "SESS 1 \r" or "ENDS 1 \r".
        word = sdp::lockWord(v);
    } else if (name == "output") {
        // "00" for any non-zero value, "01" for 0.
        argument = sdp::outputArgument(v);
    } else if (name == "programmedVoltage" || name == "realVoltage" || name == "programmedCurrent" ||
               name == "realCurrent") {
        // The programmed and real points of a quantity both send the same four-digit setting
        // through their own setCommand: 12.3 V gives 123.5, so "0123".
        const bool voltage = name == "programmedVoltage" || name == "realVoltage";
        // Four digits of 0.1 V or 0.01 A; anything else would be sent as a
        // different setting.
        if (!(voltage ? sdp::voltageArgument(v, argument) : sdp::currentArgument(v, argument))) {
            setError(errorText, voltage ? "Voltage out of range" : "Current out of range");
            return -1;
        }
    } else {
        auto io = session();
        // Any other point sends its number as text after the point's own word.
        return commandNumber(io, word, v, errorText) ? 0 : -1;
    }
    auto io = session();
    return command(io, word, argument, errorText) ? 0 : -1;
}
