// SampleConversionTable must give exactly what CalibrationData::convert gives.

#include "sample_conversion_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "calibration_data.h"

namespace {

// Checks that a SampleConversionTable gives, bit for bit, the same converted fields as the
// CalibrationData it was built from. It runs the check for several calibration versions, over odd
// raw values (negative, fractional, out of range, infinite, NaN) and a sweep of the raw range. It
// also checks that the table keeps its own copy of the calibration. The helper builds 40
// calibration points whose current grows tenfold every 200 mV, with set factors, offset and dark
// current.
CalibrationData calibration(std::uint8_t version) {
    CalibrationData data;
    std::vector<CalibrationPoint> points;
    for (int i = 0; i < 40; ++i) {
        const double mv = 60.0 * i + 5.0;
        const double current = 0.1 * std::pow(10.0, (mv - 1500.0) / 200.0);
        points.push_back({mv, current, 750.0 * current + 0.01 * i});
    }
    data.setCalibrationPoints(points);
    data.setFactoryFactor(1.1);
    data.setFactoryOffset(0.02);
    data.setUserFactor(0.95);
    data.setDarkCurrent(3e-4);
    data.setVersion(version);
    return data;
}

// Compares bytes rather than using ==, so a NaN result matches an identical NaN, while -0.0 and
// 0.0 count as different.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void expectSame(const SampleRecord& a, const SampleRecord& b, float raw) {
    EXPECT_TRUE(sameBits(a.millivolts, b.millivolts)) << raw;
    EXPECT_TRUE(sameBits(a.current, b.current)) << raw;
    EXPECT_TRUE(sameBits(a.interpolated, b.interpolated)) << raw;
    EXPECT_TRUE(sameBits(a.calibrated, b.calibrated)) << raw;
}

}  // namespace

TEST(SampleConversionTable, GivesTheCalibrationsOwnResults) {
    const float odd[] = {-1.0f,
                         262144.0f,
                         1e9f,
                         1000.5f,
                         0.25f,
                         262142.5f,
                         -0.0f,
                         std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    for (std::uint8_t version : {0, 1, 2, 6, 9}) {
        SCOPED_TRACE(static_cast<int>(version));
        CalibrationData record = calibration(version);
        const SampleConversionTable table(record);
        std::vector<float> raws(std::begin(odd), std::end(odd));
        // The step of 257 samples the range sparsely, and 262143 is added on its own because the
        // sweep need not land on it.
        for (std::uint32_t raw = 0; raw < SampleConversionTable::kRawValues; raw += 257)
            raws.push_back(static_cast<float>(raw));
        raws.push_back(262143.0f);
        for (float raw : raws) {
            SampleRecord expected;
            expected.raw = raw;
            record.convert(expected);
            SampleRecord actual;
            actual.raw = raw;
            table.convert(actual);
            expectSame(actual, expected, raw);
        }

        // The table holds its own copy of the calibration.
        SampleRecord before;
        before.raw = 200000.0f;
        table.convert(before);
        // Changing the source record after construction must leave the table's result for the same
        // raw value unchanged.
        record.setFactoryFactor(7.0);
        SampleRecord after;
        after.raw = 200000.0f;
        table.convert(after);
        expectSame(after, before, after.raw);
        EXPECT_EQ(table.calibration().factoryFactor(), 1.1);
    }
}
