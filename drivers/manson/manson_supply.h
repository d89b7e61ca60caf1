#pragma once
// What the Manson SDP and SSP device classes share: the serial link and its
// time limit, construction from the device's tables, unloading, and applying
// the configuration (open and set up the port; the supplies need nothing
// said to them before the first request).
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <cstddef>
#include <iosfwd>

#include "drivers/manson/manson_session.h"
#include "framework/oxautomation_driver.h"

namespace Manson {

inline constexpr const char* driverVersion = "0.0.1";
// Each timed write and each timed read of the product.
inline constexpr int productTimeoutMs = 1000;

class Supply : public OXAutomationDriver {
public:
    ~Supply() override;

    int setConfig(const char* xml, char* errorText) override;

protected:
    // Base, link and time limit, then registration, points and items (points
    // before items), as every device of the plug-ins is built.
    template <std::size_t P, std::size_t I>
    Supply(const char* caption, const PointRow (&points)[P], const ItemRow (&items)[I], int timeoutMs)
        : Supply(caption, points, P, items, I, timeoutMs) {}
    Supply(const char* caption, const PointRow* points, std::size_t pointCount, const ItemRow* items,
           std::size_t itemCount, int timeoutMs);

    // The point `pointId` of a read or write (throws "Not supported point %d"
    // for an unknown id); null, with a text, when there is no value record.
    Point* operand(int pointId, const PointValue* value, char* errorText);
    // One device operation's transactions.
    Session session(std::ostream* trace = nullptr) { return Session(comPort, timeoutMs, this, trace); }

    boost::asio::io_context ioService;
    boost::asio::serial_port comPort;
    int timeoutMs;
};

}  // namespace Manson
