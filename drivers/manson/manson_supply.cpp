/*
 * Constructs a Manson supply from its point and item tables and applies the configuration through
 * the shared serial setup alone, so nothing is sent to the supply.
 */
#include "drivers/manson/manson_supply.h"

#include "framework/serial_setup.h"

namespace Manson {

Supply::Supply(const char* caption, const PointRow* points, std::size_t pointCount, const ItemRow* items,
               std::size_t itemCount, int timeoutMs)
    : SerialDevice(caption, driverVersion, timeoutMs) {
    // Registration comes first, then points, then items, as the header requires.
    registerDriver(this);
    addPoints(points, pointCount);
    addConfigItems(items, itemCount);
}

int Supply::configure(const char* xml, char* errorText) {
    return applySerialConfiguration(*this, comPort, xml, errorText);
}

}  // namespace Manson
