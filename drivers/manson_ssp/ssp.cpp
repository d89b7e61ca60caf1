#include "drivers/manson_ssp/ssp.h"

#include <iostream>

#include "drivers/manson/manson_protocol.h"
#include "drivers/manson_ssp/ssp_protocol.h"
#include "drivers/manson_ssp/ssp_table.h"

namespace Manson {

namespace {

bool isVoltage(const std::string& name) {
    return name == "programmedVoltage" || name == "realVoltage";
}

bool isCurrent(const std::string& name) {
    return name == "programmedCurrent" || name == "realCurrent";
}

// A preset beyond one digit would run into the value digits that follow it
// ("VOLT121234" reads as preset 1, 21.23 V).
const char* presetRefusal = "Preset out of range";

}  // namespace

Ssp::Ssp(int timeoutMs) : GuardedDevice(ssp::caption, ssp::points, ssp::items, timeoutMs) {}

Session Ssp::tracedSession() {
    return session(&std::cerr);
}

bool Ssp::query(Session& session, const std::string& text, std::string& reply, char*) {
    return session.query(sspQuery(text), reply);
}

bool Ssp::command(Session& session, const std::string& word, const std::string& argument, char*) {
    return session.command(sspCommand(word, argument));
}

int Ssp::readPoint(int pointId, PointValue* value, char* errorText) {
    const int preset = configValue<int>("presets").value;
    const Point* point = operand(pointId, value, errorText);
    if (!point) return -1;

    std::string request = point->getCommand;
    if (isVoltage(point->name) || isCurrent(point->name)) {
        if (!ssp::presetFits(preset)) {
            setError(errorText, presetRefusal);
            return -1;
        }
        request += std::to_string(preset);
    }
    auto io = tracedSession();
    std::string token;
    if (!query(io, request, token, errorText)) return -1;
    double decoded = 0.0;
    // A token cut off before the point's field is no reading: the value stays
    // as it was rather than reporting a failed read as 0.
    if (!ssp::decode(point->name, token, decoded)) return -1;
    value->value = decoded;
    return 0;
}

int Ssp::writePoint(int pointId, PointValue* value, char* errorText) {
    const int preset = configValue<int>("presets").value;
    const Point* point = operand(pointId, value, errorText);
    if (!point) return -1;
    const double v = value->value;
    const std::string& name = point->name;

    std::string argument;
    if (name == "output") {
        argument = ssp::outputArgument(v);
    } else if (name == "presets") {
        int selected = 0;
        if (!ssp::presetNumber(v, selected)) {
            setError(errorText, presetRefusal);
            return -1;
        }
        // The item follows the selection even when the supply does not
        // confirm it; the file is not written.
        configValue<int>("presets").value = selected;
        argument = std::to_string(selected);
    } else {
        if (!ssp::presetFits(preset)) {
            setError(errorText, presetRefusal);
            return -1;
        }
        if (!ssp::valueArgument(preset, v, argument)) {
            setError(errorText, isVoltage(name) ? "Voltage out of range" : "Current out of range");
            return -1;
        }
    }
    auto io = tracedSession();
    return command(io, point->setCommand, argument, errorText) ? 0 : -1;
}

}  // namespace Manson
