#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "calibration_data.h"
#include "sample_record.h"

// The conversion of one calibration for every possible raw value. A Response2
// sample has 18 bits, so 262144 rows (8 MiB) hold every result that
// CalibrationData::convert can give for them; converting is then a lookup.
// The rows are made by CalibrationData::convert itself, so results are
// identical. Build one whenever the calibration changes (about 20 ms).
class SampleConversionTable {
public:
    static constexpr std::size_t kRawValues = 1u << 18;

    explicit SampleConversionTable(const CalibrationData& calibration);

    // Same contract as CalibrationData::convert; a raw value that is not a
    // whole number in 0 .. 262143 goes through the calibration itself.
    void convert(SampleRecord& sample) const {
        const float raw = sample.raw;
        // -0 is left to the calibration: its millivolts keep the sign.
        if (raw >= 0.0f && !std::signbit(raw) && raw < static_cast<float>(kRawValues)) {
            const auto index = static_cast<std::size_t>(raw);
            if (static_cast<float>(index) == raw) {
                const Row& row = rows_[index];
                sample.millivolts = row.millivolts;
                sample.current = row.current;
                sample.interpolated = row.interpolated;
                sample.calibrated = row.calibrated;
                return;
            }
        }
        calibration_.convert(sample);
    }

    const CalibrationData& calibration() const { return calibration_; }

private:
    struct Row {
        double millivolts;
        double current;
        double interpolated;
        double calibrated;
    };

    CalibrationData calibration_;
    std::vector<Row> rows_;
};
