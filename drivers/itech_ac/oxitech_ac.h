#pragma once
// The ITECH IT7300 series programmable AC supply on a serial port: eleven
// points read with one SCPI query each and written with one command each;
// writing the measured voltage or current waits until the output has
// settled. Applying the configuration opens the port, empties the error
// queue and puts the instrument into remote mode.
#include <chrono>

#include "drivers/common/serial_device.h"

class OXITechAC : public drivers::GuardedDevice<OXITechAC, drivers::SettlingDevice> {
public:
    // The product's time constants. Tests construct the class with shorter
    // ones; the plug-in's own object always has these.
    struct Timing {
        int timeoutMs = 1000;                        // each write and read; the settling window
        std::chrono::milliseconds drainLimit{5000};  // emptying the error queue in setConfig
        std::chrono::milliseconds settlePause{500};  // before the second settling reading
    };

    OXITechAC();
    explicit OXITechAC(const Timing& timing);

private:
    friend GuardedDevice;
    void createPoints();
    void createConfigItems();
    int readPoint(int pointId, PointValue* value, char* errorText);
    int writePoint(int pointId, PointValue* value, char* errorText);
    int configure(const char* xml, char* errorText);

    std::chrono::milliseconds drainLimit_;
};
