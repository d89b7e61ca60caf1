#include "drivers/keysight_e364xa/keysight_e364xa.h"

#include "drivers/keysight_e364xa/e364xa_protocol.h"
#include "drivers/keysight_e364xa/e364xa_table.h"
#include "framework/guarded.h"

KeysightE364xA::KeysightE364xA(const std::string& caption)
    : VisaDevice(caption, keysight_e364xa::version, e364xaDialect, true) {
    registerDriver(this);
    createPoints();
    createConfigItems();
}

KeysightE364xA::~KeysightE364xA() {
    // The session, then the resource manager, close with the Scpi.
    scpi.reset();
}

void KeysightE364xA::createPoints() {
    addPoints(keysight_e364xa::points);
}

void KeysightE364xA::createConfigItems() {
    addConfigItems(keysight_e364xa::items);
}

int KeysightE364xA::getValue(int pointId, PointValue* value, char* errorText) {
    return oxa::guarded(this, errorText, [&] { return readPoint(pointId, value, errorText); });
}

int KeysightE364xA::setValue(int pointId, PointValue* value, char* errorText) {
    return oxa::guarded(this, errorText, [&] { return writePoint(pointId, value, errorText); });
}

int KeysightE364xA::readPoint(int pointId, PointValue* value, char* errorText) {
    if (!ready()) return -1;
    const Point& point = findPoint(pointId);
    if (!value) {
        setError(errorText, "No point value");
        return -1;
    }
    if (isTrigger(point)) return readTrigger(point, value, errorText);
    if (point.name.find("channel") != std::string::npos) {
        std::string reply;
        scpi->query(point.getCommand, reply, errorText);  // the reply decides
        double channel = -1.0;
        const bool known = keysight_e364xa::decodeChannel(reply, channel);
        value->value = known ? channel : -1.0;
        return known ? 0 : -1;
    }
    return readNumber(point, value, errorText);
}

int KeysightE364xA::writePoint(int pointId, PointValue* value, char* errorText) {
    if (!ready()) return -1;
    const Point& point = findPoint(pointId);
    if (!value) {
        setError(errorText, "No point value");
        return -1;
    }
    if (point.name.find("channel") != std::string::npos)
        return scpi->command(point.setCommand, keysight_e364xa::channelText(value->value), errorText) ? 0 : -1;
    return scpi->commandNumber(point.setCommand, value->value, errorText) ? 0 : -1;
}
