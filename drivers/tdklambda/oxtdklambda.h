#pragma once
// The TDK-Lambda programmable DC supply on a serial port: seven points over
// its short ASCII command set; writing the measured voltage or current waits
// until the output has settled. Applying the configuration opens the port
// and addresses the instrument on its bus ("ADR").
#include <chrono>

#include "drivers/common/serial_device.h"

class OXTdkLambda : public drivers::GuardedDevice<OXTdkLambda, drivers::SettlingDevice> {
public:
    // The product's time constants. Tests construct the class with shorter
    // ones; the plug-in's own object always has these.
    struct Timing {
        int timeoutMs = 1000;                        // each write and read; the settling window
        std::chrono::milliseconds settlePause{500};  // before the second settling reading
    };

    OXTdkLambda();
    explicit OXTdkLambda(const Timing& timing);

private:
    friend GuardedDevice;
    void createPoints();
    void createConfigItems();
    int readPoint(int pointId, PointValue* value, char* errorText);
    int writePoint(int pointId, PointValue* value, char* errorText);
    int configure(const char* xml, char* errorText);
};
