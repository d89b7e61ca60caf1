#pragma once

#include <cstdint>

// One received sample and the values derived from it. Response2 samples get
// millivolts, current, interpolated and calibrated from CalibrationData::convert.
struct SampleRecord {
    float raw = 0.0f;  // 18-bit raw value (0 for a Response1 sample)
    double millivolts = 0.0;
    double current = 0.0;  // microampere
    double interpolated = 0.0;
    double calibrated = 0.0;   // in the calibration's unit
    float temperature = 0.0f;  // sensor, degrees Celsius
    std::uint8_t flag = 0;
    std::uint64_t index = 0;  // running sample number
    double time = 0.0;        // seconds
};
