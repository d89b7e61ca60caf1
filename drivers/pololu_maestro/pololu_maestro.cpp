#include "drivers/pololu_maestro/pololu_maestro.h"

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>
#include <deque>
#include <iostream>
#include <vector>

#include "drivers/pololu_maestro/maestro_session.h"
#include "drivers/pololu_maestro/pololu_maestro_table.h"
#include "framework/serial_setup.h"

namespace Pololu {

namespace {

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

PololuMaestro::PololuMaestro()
    : GuardedDevice(pololu_maestro::caption, pololu_maestro::version, pololu_maestro::timeoutMs),
      channels(pololu_maestro::constructionChannels) {
    construct();
}

void PololuMaestro::createPoints() {
    addPoints(pololu_maestro::fixedPoints);
    // The per-channel rows with their names and captions made out; the texts
    // live until the points have copied them.
    std::deque<std::string> texts;
    std::vector<PointRow> rows;
    for (int channel = 0; channel < channels; ++channel) {
        for (PointRow row : pololu_maestro::channelPoints) {
            row.name = texts.emplace_back((boost::format(row.name) % channel).str()).c_str();
            row.caption = texts.emplace_back((boost::format(row.caption) % channel).str()).c_str();
            rows.push_back(row);
        }
    }
    addPoints(rows.data(), rows.size());
}

void PololuMaestro::createConfigItems() {
    addConfigItems(pololu_maestro::items);
}

bool PololuMaestro::channelFromPointName(const std::string& name, int& channel) {
    const std::size_t underscore = name.rfind('_');
    const std::string text = underscore == std::string::npos ? name : name.substr(underscore + 1);
    std::cout << "Channels " << text << std::endl;
    return boost::conversion::try_lexical_convert(text, channel);
}

bool PololuMaestro::channelOf(const Point& point, int& channel, char* errorText) {
    if (channelFromPointName(point.name, channel)) return true;
    // "home" is no channel number: nothing to ask the controller.
    setError(errorText, "No channel in point " + point.name);
    return false;
}

bool PololuMaestro::isConnected() {
    try {
        MaestroSession session(comPort, timeoutMs, this);
        double position = 0.0;
        char errorText[OXA_ERROR_TEXT_SIZE] = {};
        return session.getPosition(0, position, errorText);
    } catch (...) {
        // A read that throws is a read that failed.
        return false;
    }
}

int PololuMaestro::readPoint(int pointId, PointValue* value, char* errorText) {
    const Point* point = operand(pointId, value, errorText);
    if (!point) return -1;
    MaestroSession session(comPort, timeoutMs, this);
    double reading = 0.0;
    bool read = false;
    if (contains(point->name, "get_errors")) {
        read = session.getErrors(reading, errorText);
    } else if (contains(point->name, "get_moving_state")) {
        read = session.getMovingState(reading, errorText);
    } else {
        int channel = 0;
        if (!channelOf(*point, channel, errorText)) return -1;
        read = session.getPosition(channel, reading, errorText);
    }
    // A failed query read nothing: the caller's value stays as it was.
    if (!read) return -1;
    value->value = reading;
    return 0;
}

int PololuMaestro::writePoint(int pointId, PointValue* value, char* errorText) {
    const Point* point = operand(pointId, value, errorText);
    if (!point) return -1;
    const double v = value->value;
    MaestroSession session(comPort, timeoutMs, this);
    int channel = 0;
    if (contains(point->name, "set_target")) {
        if (!channelOf(*point, channel, errorText)) return -1;
        return session.setTarget(channel, v, errorText) ? 0 : -1;
    }
    if (contains(point->name, "set_speed")) {
        if (!channelOf(*point, channel, errorText)) return -1;
        return session.setSpeed(channel, v, errorText) ? 0 : -1;
    }
    if (contains(point->name, "set_acceleration")) {
        if (!channelOf(*point, channel, errorText)) return -1;
        return session.setAcceleration(channel, v, errorText) ? 0 : -1;
    }
    // get_moving_state, get_errors, go_home: nothing to send.
    return 0;
}

int PololuMaestro::configure(const char* xml, char* errorText) {
    // The controller runs at one rate: there is no baudrate item.
    if (applySerialConfiguration(*this, comPort, xml, errorText, pololu_maestro::baudRate) != 0) return -1;

    // Kept for the document; the point table stays as built at load.
    channels = configValue<int>("channels").value;
    return 0;
}

}  // namespace Pololu
