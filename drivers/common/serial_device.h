#pragma once
// The skeleton every serial device class shares, header-only so that each
// plug-in compiles it with its own framework profile. None of its classes
// declares a virtual function of its own: the number of virtual operations
// stays the one the profile fixes.
//
// SerialDevice: the port on its own I/O service and the time limit of each
// write and read, made after the base with the device's identity; the point
// of a read or write; unloading closes the port, whatever the port says.
//
// SettlingDevice: a SerialDevice that settles a regulated output
// (settle_output.h) in a window as long as its time limit.
//
// GuardedDevice<Device, Base>: the body of the device's constructor
// (construct), and the three operations a host reaches, each inside
// oxa::guarded, forwarded to the device's readPoint, writePoint and
// configure (a base of Device: it calls them on the object as a Device).
//
//   class MyDevice : public drivers::GuardedDevice<MyDevice> {
//   public:
//       MyDevice() : GuardedDevice(caption, version, timeoutMs) { construct(); }
//   private:
//       friend GuardedDevice;  // calls the five below
//       void createPoints();
//       void createConfigItems();
//       int readPoint(int pointId, PointValue* value, char* errorText);
//       int writePoint(int pointId, PointValue* value, char* errorText);
//       int configure(const char* xml, char* errorText);
//   };
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "drivers/common/settle_output.h"
#include "framework/guarded.h"
#include "framework/oxautomation_driver.h"
#include "framework/serial_link.h"

namespace drivers {

class SerialDevice : public OXAutomationDriver {
protected:
    SerialDevice(const std::string& caption, const std::string& version, int timeoutMs)
        : OXAutomationDriver(0, caption, version), comPort(ioService), timeoutMs(timeoutMs) {}
    ~SerialDevice() {
        try {
            closeSerialPort(comPort);
        } catch (...) {
            // Unloading goes on whatever the port says.
        }
    }

    // The point `pointId` of a read or write (throws "Not supported point %d"
    // for an unknown id); null, with a text, when there is no value record.
    Point* operand(int pointId, const PointValue* value, char* errorText) {
        Point& point = findPoint(pointId);
        if (!value) {
            setError(errorText, "No point value");
            return nullptr;
        }
        return &point;
    }

    boost::asio::io_context ioService;
    boost::asio::serial_port comPort;
    int timeoutMs;
};

class SettlingDevice : public SerialDevice {
protected:
    SettlingDevice(const std::string& caption, const std::string& version, int timeoutMs,
                   std::chrono::milliseconds settlePause)
        : SerialDevice(caption, version, timeoutMs), settlePause(settlePause) {}

    // Writing `point` to `target`: its set command, then its measurement
    // until it lies within `tolerance`.
    SettleRequest settleRequest(const Point& point, double target, double tolerance) const {
        return {point.setCommand,
                point.getCommand,
                target,
                tolerance,
                settleWindow.value_or(std::chrono::milliseconds(timeoutMs)),
                settlePause};
    }

    // The window apart from the time limit, for tests that wait out the
    // window while the readings keep the patient limit a busy machine needs
    // (through a test subclass; the exports never reach it). Empty in the
    // product: the window is the time limit.
    std::optional<std::chrono::milliseconds> settleWindow;

private:
    std::chrono::milliseconds settlePause;  // before the second settling reading
};

template <class Device, class Base = SerialDevice>
class GuardedDevice : public Base {
public:
    int getValue(int pointId, PointValue* value, char* errorText) override {
        return oxa::guarded(this, errorText, [&] { return device().readPoint(pointId, value, errorText); });
    }
    int setValue(int pointId, PointValue* value, char* errorText) override {
        return oxa::guarded(this, errorText, [&] { return device().writePoint(pointId, value, errorText); });
    }
    int setConfig(const char* xml, char* errorText) override {
        return oxa::guarded(this, errorText, [&] { return device().configure(xml, errorText); });
    }

protected:
    using Base::Base;

    // Makes this the plug-in's device, then builds its points and its items.
    void construct() {
        registerDriver(this);
        device().createPoints();
        device().createConfigItems();
    }

private:
    Device& device() { return static_cast<Device&>(*this); }
};

}  // namespace drivers
