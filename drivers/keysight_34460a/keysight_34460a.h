#pragma once
// A Keysight 34460A digital multimeter on a VISA resource: the beeper, six
// measurements, and recall/store of five instrument setups. Applying the
// configuration opens the resource and asks for the identification. Every
// point is numeric or a trigger (the base's own handling).
#include "drivers/visa/visa_device.h"

class Keysight34460A : public VisaDevice {
public:
    Keysight34460A();

private:
    void createPoints();
    void createConfigItems();
};
