#pragma once

// The fast photometer's calibration record: the 16384-byte image kept in the
// device's flash (format versions 0..9) and the conversion of raw 18-bit
// samples into millivolts, current and a calibrated value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SampleRecord;

// One row of the calibration table: voltage in millivolts (x), current in
// microampere (y), calibrated value in the record's unit (z). Each format
// version stores two of the three; the third stays 0.
struct CalibrationPoint {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    bool operator==(const CalibrationPoint& other) const { return x == other.x && y == other.y && z == other.z; }
    bool operator!=(const CalibrationPoint& other) const { return !(*this == other); }
};

class CalibrationData {
public:
    static constexpr std::size_t kImageSize = 16384;
    static constexpr std::uint32_t kMagic = 0x12ABCD34;
    static constexpr std::size_t kUnitSize = 64;
    static constexpr std::size_t kTextSize = 1024;
    static constexpr std::uint8_t kLatestVersion = 9;
    // Length of an image with the common fields only (version 0, no points).
    static constexpr std::size_t kBaseImageLength = 1122;
    // Most points any image can hold (16 bytes each after the common fields).
    static constexpr std::size_t kMaxPoints = (kImageSize - kBaseImageLength) / 16;

    struct Spectral {
        std::vector<double> wavelengths;
        std::vector<double> values;
    };

    // Defaults: version 9, the current local date and time, unit "lx".
    CalibrationData();

    void clear();

    // False, with the record unchanged, for a wrong magic number, a length
    // field outside 2..16384 or beyond the given bytes, a CRC mismatch, or a
    // field the version and counts call for that does not end before the CRC.
    // Version 0 stores no point bytes, so its point count is bounded by what
    // a later version could hold (953) rather than trusted as an allocation.
    bool decode(const std::uint8_t* image, std::size_t size);
    bool decode(const std::vector<std::uint8_t>& image) { return decode(image.data(), image.size()); }

    // The 16384-byte image, or nothing when the points or spectral values do
    // not fit (version 0: more than 953 points). Unit and text are cut to
    // their fields.
    std::optional<std::vector<std::uint8_t>> encode() const;

    // Bytes up to and including the CRC for this record's version and counts.
    int imageLength() const;

    // Fills millivolts, current, interpolated and calibrated from raw.
    void convert(SampleRecord& sample) const;

    // Table lookups; each falls back to its formula (or returns its argument)
    // when the version does not use it or the table has fewer than two points.
    double linear(double current) const;
    double inverse(double value) const;
    double decade(double millivolts) const;
    double logarithmic(double millivolts) const;

    void setUserFactor(double factor);
    void setVersion(std::uint8_t version);

    void setDate(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour, std::uint8_t minute,
                 std::uint8_t second);
    void setReserved(const std::array<std::uint8_t, 4>& reserved) { reserved_ = reserved; }
    void setDarkCurrent(double value) { darkCurrent_ = value; }
    void setCurrentFloor(double value) { currentFloor_ = value; }
    void setFactoryFactor(double factor);
    void setFactoryOffset(double offset) { factoryOffset_ = offset; }
    void setUnit(std::string unit) { unit_ = std::move(unit); }
    void setText(std::string text) { text_ = std::move(text); }
    void setCalibrationPoints(std::vector<CalibrationPoint> points);
    void setSpectral(std::vector<double> wavelengths, std::vector<double> values);
    void setTemperatureStabilization(std::uint8_t stabilized, double threshold);

    std::uint8_t formatVersion() const { return formatVersion_; }
    std::uint16_t year() const { return year_; }
    std::uint8_t month() const { return month_; }
    std::uint8_t day() const { return day_; }
    std::uint8_t hour() const { return hour_; }
    std::uint8_t minute() const { return minute_; }
    std::uint8_t second() const { return second_; }
    const std::array<std::uint8_t, 4>& reserved() const { return reserved_; }
    std::string unit() const { return unit_; }
    const std::string& text() const { return text_; }
    int pointCount() const { return static_cast<int>(points_.size()); }
    const std::vector<CalibrationPoint>& calibrationPoints() const { return points_; }
    bool isCalibrated() const { return points_.size() > 1; }
    double factoryFactor() const { return factoryFactor_; }
    double factoryOffset() const { return factoryOffset_; }
    double userFactor() const { return userFactor_; }
    double derivedFactor() const { return derivedFactor_; }
    double darkCurrent() const { return darkCurrent_; }
    double currentFloor() const { return currentFloor_; }
    // The stored byte as it is (0 = none).
    std::uint8_t hasTemperatureStabilization() const { return hasTemperatureStabilization_; }
    double temperatureThreshold() const { return temperatureThreshold_; }
    Spectral spectral() const { return {spectralWavelengths_, spectralValues_}; }

    // Every field, the derived factor included.
    bool operator==(const CalibrationData& other) const;
    bool operator!=(const CalibrationData& other) const { return !(*this == other); }

private:
    // Versions above the latest behave as the latest.
    int effectiveVersion() const { return formatVersion_ > kLatestVersion ? kLatestVersion : formatVersion_; }
    std::size_t requiredLength() const;
    void updateDerived();
    void rebuildLookup();
    void buildGrid();
    std::size_t segmentByAbscissa(double value) const;

    std::uint8_t formatVersion_ = kLatestVersion;
    std::uint16_t year_ = 0;
    std::uint8_t month_ = 1;
    std::uint8_t day_ = 1;
    std::uint8_t hour_ = 0;
    std::uint8_t minute_ = 0;
    std::uint8_t second_ = 0;
    std::array<std::uint8_t, 4> reserved_{};
    double darkCurrent_ = 0.0;
    double currentFloor_ = 1e-9;
    double factoryFactor_ = 1.0;
    double factoryOffset_ = 0.0;
    double userFactor_ = 1.0;
    double derivedFactor_ = 1.0;
    std::string unit_ = "lx";
    std::vector<CalibrationPoint> points_;
    std::string text_;
    std::vector<double> spectralWavelengths_;
    std::vector<double> spectralValues_;
    std::uint8_t hasTemperatureStabilization_ = 0;
    double temperatureThreshold_ = 0.0;

    // Lookup aids rebuilt whenever the table or the version changes; they
    // only speed up the lookups and never change a result.
    std::vector<double> abscissa_;    // y for versions 1 and 5, x otherwise
    std::vector<double> logValue_;    // log10(max(z, 1e-6))
    bool abscissaAscending_ = false;  // a search gives the same segment as a scan
    // Evenly spaced buckets over the abscissa, each with the first point at
    // or above its lower edge; used when every bucket holds only a few points.
    std::vector<std::uint16_t> gridStart_;
    double gridOrigin_ = 0.0;
    double gridScale_ = 0.0;
};
