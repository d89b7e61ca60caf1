#include "drivers/manson/manson_supply.h"

#include "framework/guarded.h"
#include "framework/serial_link.h"
#include "framework/serial_setup.h"

namespace Manson {

Supply::Supply(const char* caption, const PointRow* points, std::size_t pointCount, const ItemRow* items,
               std::size_t itemCount, int timeoutMs)
    : OXAutomationDriver(0, caption, driverVersion), comPort(ioService), timeoutMs(timeoutMs) {
    registerDriver(this);
    addPoints(points, pointCount);
    addConfigItems(items, itemCount);
}

Supply::~Supply() {
    try {
        closeSerialPort(comPort);
    } catch (...) {
        // Unloading goes on whatever the port says.
    }
}

int Supply::setConfig(const char* xml, char* errorText) {
    return oxa::guarded(this, errorText, [&] { return applySerialConfiguration(*this, comPort, xml, errorText); });
}

Point* Supply::operand(int pointId, const PointValue* value, char* errorText) {
    Point& point = findPoint(pointId);
    if (!value) {
        setError(errorText, "No point value");
        return nullptr;
    }
    return &point;
}

}  // namespace Manson
