/*
 * Fills one row per raw value 0..262143 by running the calibration's own convert on each value and
 * storing its four results.
 */
#include "sample_conversion_table.h"

SampleConversionTable::SampleConversionTable(const CalibrationData& calibration)
    : calibration_(calibration), rows_(kRawValues) {
    SampleRecord sample;
    for (std::size_t raw = 0; raw < kRawValues; ++raw) {
        sample.raw = static_cast<float>(raw);  // exact below 2^24
        calibration_.convert(sample);
        rows_[raw] = {sample.millivolts, sample.current, sample.interpolated, sample.calibrated};
    }
}
