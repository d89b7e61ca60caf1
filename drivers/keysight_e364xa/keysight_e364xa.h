#pragma once
// A Keysight E364xA DC supply on a VISA resource: channel selection, output
// switch, voltage and current levels, their measurements, and recall/store
// of five instrument setups. Applying the configuration opens the resource,
// puts the supply into remote mode and asks for its identification.
#include <string>

#include "drivers/visa/visa_device.h"

class KeysightE364xA : public VisaDevice {
public:
    // The caption tells the two builds of the plug-in apart.
    explicit KeysightE364xA(const std::string& caption);

protected:
    // The channel point speaks "OUTP1"/"OUTP2"; every other point as the base.
    int readPoint(const Point& point, PointValue* value, char* errorText) override;
    int writePoint(const Point& point, PointValue* value, char* errorText) override;

private:
    void createPoints();
    void createConfigItems();
};
