#pragma once
// A Keysight 34460A digital multimeter on a VISA resource: the beeper, six
// measurements, and recall/store of five instrument setups. Applying the
// configuration opens the resource and asks for the identification.
#include "drivers/visa/visa_device.h"

class Keysight34460A : public VisaDevice {
public:
    Keysight34460A();
    ~Keysight34460A() override;

    int getValue(int pointId, PointValue* value, char* errorText) override;
    int setValue(int pointId, PointValue* value, char* errorText) override;

private:
    void createPoints();
    void createConfigItems();
    int readPoint(int pointId, PointValue* value, char* errorText);
    int writePoint(int pointId, PointValue* value, char* errorText);
};
