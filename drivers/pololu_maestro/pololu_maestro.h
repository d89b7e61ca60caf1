#pragma once
// The Pololu Maestro servo controller on a serial port, in its compact
// protocol. Per servo channel a target, a speed and an acceleration to set;
// reading any of a channel's points reads its position. Two more points read
// the moving state and the error flags. Applying the configuration opens the
// port at 19200 baud and sends nothing.
#include <string>

#include "drivers/common/serial_device.h"

namespace Pololu {

class PololuMaestro : public drivers::GuardedDevice<PololuMaestro> {
public:
    PololuMaestro();

    // Channel 0's position can be read (the point-0 read is not used).
    bool isConnected() override;

    // The channel a per-channel point stands for: the text after the last
    // "_" of its name, printed as "Channels <text>". False when that text is
    // no whole number (go_home).
    static bool channelFromPointName(const std::string& name, int& channel);

protected:
    int channels;

private:
    friend GuardedDevice;
    void createPoints();
    void createConfigItems();
    bool channelOf(const Point& point, int& channel, char* errorText);
    int readPoint(int pointId, PointValue* value, char* errorText);
    int writePoint(int pointId, PointValue* value, char* errorText);
    int configure(const char* xml, char* errorText);
};

}  // namespace Pololu
