#pragma once
// The ITECH DC supplies on a serial port: six points (output, channel,
// programmed and measured current and voltage); writing a measured value
// waits until the output has settled. Applying the configuration opens the
// port, empties the error queue, switches to remote mode and, in the builds
// that identify, tells the IT6700 series (no channels) from the IT6300
// series. One class for both deliverables; itech_dc::Build says how they
// differ.
#include <chrono>
#include <string>

#include "drivers/common/serial_device.h"
#include "drivers/itech_dc/itech_dc_builds.h"

class OXITechDC : public drivers::GuardedDevice<OXITechDC, drivers::SettlingDevice> {
public:
    // The product's time constants. Tests construct the class with shorter
    // ones; the plug-ins' own objects always have these.
    struct Timing {
        int timeoutMs = 10000;                       // each write and read; the settling window
        std::chrono::milliseconds drainLimit{5000};  // emptying the error queue, where it can fail
        std::chrono::milliseconds settlePause{500};  // before the second settling reading
    };

    explicit OXITechDC(const itech_dc::Build& build);
    OXITechDC(const itech_dc::Build& build, const Timing& timing);
    ~OXITechDC();

    bool isConnected() override;

    // 0 the IT6300 series (three channels), 1 the IT6700 series.
    int series() const { return model; }

protected:
    std::string identification;
    int model = 0;

private:
    friend GuardedDevice;
    void createPoints();
    void createConfigItems();
    int readPoint(int pointId, PointValue* value, char* errorText);
    int writePoint(int pointId, PointValue* value, char* errorText);
    int configure(const char* xml, char* errorText);

    const itech_dc::Build& build_;
    std::chrono::milliseconds drainLimit_;
};
