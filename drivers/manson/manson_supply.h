#pragma once
// What the Manson SDP and SSP device classes share besides the serial
// device's skeleton: construction from the device's tables and applying the
// configuration (open and set up the port; the supplies need nothing said
// to them before the first request). The device classes take the guarded
// operations as drivers::GuardedDevice<Device, Supply>.
#include <cstddef>
#include <iosfwd>

#include "drivers/common/serial_device.h"
#include "drivers/manson/manson_session.h"

namespace Manson {

inline constexpr const char* driverVersion = "0.0.1";
// Each timed write and each timed read of the product.
inline constexpr int productTimeoutMs = 1000;

class Supply : public drivers::SerialDevice {
protected:
    // Base, link and time limit, then registration, points and items (points
    // before items), as every device of the plug-ins is built.
    template <std::size_t P, std::size_t I>
    Supply(const char* caption, const PointRow (&points)[P], const ItemRow (&items)[I], int timeoutMs)
        : Supply(caption, points, P, items, I, timeoutMs) {}
    Supply(const char* caption, const PointRow* points, std::size_t pointCount, const ItemRow* items,
           std::size_t itemCount, int timeoutMs);

    // Closes, reads and saves the document, opens and sets up the port.
    int configure(const char* xml, char* errorText);
    // One device operation's transactions.
    Session session(std::ostream* trace = nullptr) { return Session(comPort, timeoutMs, this, trace); }
};

}  // namespace Manson
