#include "drivers/keysight_34460a/keysight_34460a.h"

#include "drivers/keysight_34460a/m34460a_table.h"
#include "framework/guarded.h"

Keysight34460A::Keysight34460A()
    : VisaDevice(keysight_34460a::caption, keysight_34460a::version, multimeterDialect, false) {
    registerDriver(this);
    createPoints();
    createConfigItems();
}

Keysight34460A::~Keysight34460A() {
    // The session, then the resource manager, close with the Scpi.
    scpi.reset();
}

void Keysight34460A::createPoints() {
    addPoints(keysight_34460a::points);
}

void Keysight34460A::createConfigItems() {
    addConfigItems(keysight_34460a::items);
}

int Keysight34460A::getValue(int pointId, PointValue* value, char* errorText) {
    return oxa::guarded(this, errorText, [&] { return readPoint(pointId, value, errorText); });
}

int Keysight34460A::setValue(int pointId, PointValue* value, char* errorText) {
    return oxa::guarded(this, errorText, [&] { return writePoint(pointId, value, errorText); });
}

int Keysight34460A::readPoint(int pointId, PointValue* value, char* errorText) {
    if (!ready()) return -1;
    const Point& point = findPoint(pointId);
    if (!value) {
        setError(errorText, "No point value");
        return -1;
    }
    if (isTrigger(point)) return readTrigger(point, value, errorText);
    return readNumber(point, value, errorText);
}

int Keysight34460A::writePoint(int pointId, PointValue* value, char* errorText) {
    if (!ready()) return -1;
    const Point& point = findPoint(pointId);
    if (!value) {
        setError(errorText, "No point value");
        return -1;
    }
    return scpi->commandNumber(point.setCommand, value->value, errorText) ? 0 : -1;
}
