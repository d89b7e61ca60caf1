#pragma once
// The mock meter ("MockLuxmeter"): seven canned measurements and no device.
// The count of mock meters and the cursor into the rows are shared by every
// mock meter of the process.
#include <array>
#include <string>

#include "photometer/meter.h"

namespace corvane {

class DummyMeter : public Meter {
public:
    explicit DummyMeter(const std::string& name);
    ~DummyMeter() override;

    int config(unsigned avg, int mode) override;
    int measure(Measurement* record) override;
    int read_eeprom() override { return 0; }
    int write_eeprom() override { return 0; }
    unsigned char* eeprom() override { return image_.data(); }

private:
    const std::string name;
    unsigned avg = 0;
    int mode = 0;
    int offset = 0;
    std::array<unsigned char, OXPM_EEPROM_SIZE> image_{};
};

}  // namespace corvane
