/*
 * Holds a photometer calibration record, writes it to and reads it from a fixed-size little-endian
 * image closed by a CRC, and converts raw samples with it. The format version, as effectiveVersion
 * gives it, decides which fields the image carries, which two numbers each point stores, which
 * axis the lookup searches and which formula convert applies. Setting the version or the points
 * rebuilds the lookup (abscissa, log values, optional bucket grid) and the derived factor. The
 * factor setters refresh only the derived factor. decode parses into a fresh record and replaces
 * this one only on success.
 */
#include "calibration_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "crc16.h"
#include "sample_record.h"

namespace {

// Little-endian writer over the image; the caller sizes the image first.
class ImageWriter {
public:
    // The writer never grows the image: encode makes it kImageSize long and checks the length
    // before writing.
    explicit ImageWriter(std::vector<std::uint8_t>& image) : image_(image) {}

    void u8(std::uint8_t value) { image_[pos_++] = value; }
    void u16(std::uint16_t value) {
        // Low byte first: 0x1234 is written as 0x34, then 0x12.
        u8(static_cast<std::uint8_t>(value & 0xFF));
        u8(static_cast<std::uint8_t>(value >> 8));
    }
    void u32(std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) u8(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    }
    void f64(double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 0; shift < 64; shift += 8) u8(static_cast<std::uint8_t>((bits >> shift) & 0xFF));
    }
    // Zero-padded field; longer text is cut to the field.
    void text(const std::string& value, std::size_t field) {
        // At most field bytes are copied, but the position always moves by the whole field. The
        // rest keeps the zeros the image was made with, so "lx" becomes 'l', 'x' and then zeros.
        const std::size_t n = std::min(value.size(), field);
        std::memcpy(image_.data() + pos_, value.data(), n);
        pos_ += field;
    }
    std::size_t position() const { return pos_; }

private:
    std::vector<std::uint8_t>& image_;
    std::size_t pos_ = 0;
};

// Little-endian reader that refuses to read past its limit (the CRC).
class ImageReader {
public:
    ImageReader(const std::uint8_t* data, std::size_t limit) : data_(data), limit_(limit) {}

    // Compared against limit_ - pos_ instead of pos_ + bytes, so a count from the image such as 16
    // * 0xFFFFFFFF cannot wrap around. pos_ never passes limit_, so the subtraction cannot wrap
    // either.
    bool has(std::uint64_t bytes) const { return bytes <= limit_ - pos_; }
    std::size_t remaining() const { return limit_ - pos_; }

    bool u8(std::uint8_t& value) {
        if (!has(1)) return false;
        value = data_[pos_++];
        return true;
    }
    bool u16(std::uint16_t& value) {
        if (!has(2)) return false;
        // Bytes 0x34, 0x12 give 0x1234.
        value = static_cast<std::uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
        pos_ += 2;
        return true;
    }
    bool u32(std::uint32_t& value) {
        if (!has(4)) return false;
        value = 0;
        // Built from the highest byte down, so the first byte ends up lowest.
        for (int i = 3; i >= 0; --i) value = value << 8 | data_[pos_ + static_cast<std::size_t>(i)];
        pos_ += 4;
        return true;
    }
    bool f64(double& value) {
        if (!has(8)) return false;
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = bits << 8 | data_[pos_ + static_cast<std::size_t>(i)];
        std::memcpy(&value, &bits, sizeof value);
        pos_ += 8;
        return true;
    }
    bool bytes(std::uint8_t* out, std::size_t n) {
        if (!has(n)) return false;
        std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    // Text up to the first zero byte of a fixed field (the whole field when
    // it has none).
    bool text(std::string& value, std::size_t field) {
        if (!has(field)) return false;
        const auto* begin = reinterpret_cast<const char*>(data_ + pos_);
        const void* zero = std::memchr(begin, 0, field);
        const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - begin) : field;
        value.assign(begin, n);
        pos_ += field;
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t limit_;
    std::size_t pos_ = 0;
};

// 200 mV per decade, 0.1 at 1500 mV: 1700 mV gives 1.0, and 1300 mV gives 0.01.
double decadeCurrent(double millivolts) {
    return 0.1 * std::pow(10.0, (millivolts - 1500.0) / 200.0);
}

double clampedLog(double z) {
    // Keeps zero or negative z at log10(1e-6) = -6 instead of minus infinity.
    return std::log10(std::max(z, 1e-6));
}

}  // namespace

CalibrationData::CalibrationData() {
    clear();
}

void CalibrationData::clear() {
    formatVersion_ = kLatestVersion;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Stamps the record with the local time now. If localtime_r fails, the date falls back to
    // 1970-01-01 00:00:00.
    if (localtime_r(&now, &local) != nullptr) {
        year_ = static_cast<std::uint16_t>(local.tm_year + 1900);
        month_ = static_cast<std::uint8_t>(local.tm_mon + 1);
        day_ = static_cast<std::uint8_t>(local.tm_mday);
        hour_ = static_cast<std::uint8_t>(local.tm_hour);
        minute_ = static_cast<std::uint8_t>(local.tm_min);
        second_ = static_cast<std::uint8_t>(local.tm_sec);
    } else {
        year_ = 1970;
        month_ = 1;
        day_ = 1;
        hour_ = minute_ = second_ = 0;
    }
    reserved_ = {};
    darkCurrent_ = 0.0;
    currentFloor_ = 1e-9;
    factoryFactor_ = 1.0;
    factoryOffset_ = 0.0;
    userFactor_ = 1.0;
    unit_ = "lx";
    points_.clear();
    text_.clear();
    spectralWavelengths_.clear();
    spectralValues_.clear();
    hasTemperatureStabilization_ = 0;
    temperatureThreshold_ = 0.0;
    rebuildLookup();
    updateDerived();
}

// ---- image --------------------------------------------------------------------

std::size_t CalibrationData::requiredLength() const {
    // For example, version 7 with 3 points needs kBaseImageLength + 48 + 8 + 8 + 16 bytes.
    const int version = effectiveVersion();
    std::size_t length = kBaseImageLength;
    // Two doubles per point. Version 0 stores no point bytes.
    if (version >= 1) length += 16 * points_.size();
    if (version >= 4) length += 8;   // factoryOffset
    if (version >= 5) length += 8;   // userFactor
    if (version >= 7) length += 16;  // darkCurrent, currentFloor
    // A 4-byte count, the first wavelength and the step (8 bytes each), then 8 bytes per spectral
    // value.
    if (version >= 8) length += 20 + 8 * spectralValues_.size();
    // One flag byte and one double.
    if (version >= 9) length += 9;  // temperature stabilisation flag and threshold
    return length;
}

int CalibrationData::imageLength() const {
    const std::size_t length = requiredLength();
    // Saturates at INT32_MAX so that the int result cannot overflow.
    return length > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(length);
}

std::optional<std::vector<std::uint8_t>> CalibrationData::encode() const {
    const std::size_t length = requiredLength();
    // Refuse rather than cut: a truncated table would calibrate wrongly.
    if (length > kImageSize || points_.size() > kMaxPoints) return std::nullopt;

    const int version = effectiveVersion();
    // Always kImageSize bytes. Everything after length stays zero.
    std::vector<std::uint8_t> image(kImageSize, 0);
    ImageWriter out(image);
    out.u32(kMagic);
    out.u32(static_cast<std::uint32_t>(length));
    out.u8(formatVersion_);
    out.u16(year_);
    out.u8(month_);
    out.u8(day_);
    out.u8(hour_);
    out.u8(minute_);
    out.u8(second_);
    for (std::uint8_t byte : reserved_) out.u8(byte);
    // Field order must match decode exactly. The temperature fields come before the dark current
    // even though they need a higher version.
    if (version >= 9) {
        out.u8(hasTemperatureStabilization_);
        out.f64(temperatureThreshold_);
    }
    if (version >= 7) {
        out.f64(darkCurrent_);
        out.f64(currentFloor_);
    }
    out.f64(factoryFactor_);
    if (version >= 4) out.f64(factoryOffset_);
    if (version >= 5) out.f64(userFactor_);
    out.text(unit_, kUnitSize);
    out.u32(static_cast<std::uint32_t>(points_.size()));
    for (const CalibrationPoint& point : points_) {
        // Versions 1 and 5 store current y and value z, version 2 stores y then x, version 0
        // stores nothing, and every other version stores x then z.
        switch (version) {
            case 0:
                break;
            case 1:
            case 5:
                out.f64(point.y);
                out.f64(point.z);
                break;
            case 2:
                out.f64(point.y);
                out.f64(point.x);
                break;
            default:
                out.f64(point.x);
                out.f64(point.z);
                break;
        }
    }
    out.text(text_, kTextSize);
    if (version >= 8) {
        // Only the first wavelength and the spacing of the first two reach the image. decode
        // rebuilds evenly spaced wavelengths, so {400, 405, 412} comes back as 400, 405, 410.
        const double first = spectralWavelengths_.empty() ? 0.0 : spectralWavelengths_[0];
        const double step = spectralWavelengths_.size() < 2 ? 0.0 : spectralWavelengths_[1] - spectralWavelengths_[0];
        out.u32(static_cast<std::uint32_t>(spectralValues_.size()));
        out.f64(first);
        out.f64(step);
        for (double value : spectralValues_) out.f64(value);
    }
    // The CRC covers bytes 0 to length - 3 and sits high byte first in the last two bytes, unlike
    // the little-endian fields.
    const std::uint16_t crc = Crc16Ccitt::compute(image.data(), length - 2);
    image[length - 2] = static_cast<std::uint8_t>(crc >> 8);
    image[length - 1] = static_cast<std::uint8_t>(crc & 0xFF);
    return image;
}

bool CalibrationData::decode(const std::uint8_t* image, std::size_t size) {
    // Eight bytes are the least that holds the magic and the length.
    if (image == nullptr || size < 8) return false;
    ImageReader header(image, size);
    std::uint32_t magic = 0;
    std::uint32_t length = 0;
    header.u32(magic);
    header.u32(length);
    if (magic != kMagic) return false;
    // The length must lie inside both the buffer and kImageSize, so that the CRC bytes at length -
    // 2 are readable.
    if (length < 2 || length > kImageSize || length > size) return false;
    const std::uint16_t stored = static_cast<std::uint16_t>(image[length - 2] << 8 | image[length - 1]);
    if (Crc16Ccitt::compute(image, length - 2) != stored) return false;

    // Build the new record aside so that a failure leaves this one unchanged.
    CalibrationData record;
    // Limited to before the CRC, so no field can read into it.
    ImageReader in(image, length - 2);
    std::uint32_t skip = 0;
    // Reads past the magic and the length, which were already checked.
    if (!in.u32(skip) || !in.u32(skip)) return false;
    if (!in.u8(record.formatVersion_)) return false;
    const int version = record.effectiveVersion();
    if (!in.u16(record.year_) || !in.u8(record.month_) || !in.u8(record.day_) || !in.u8(record.hour_) ||
        !in.u8(record.minute_) || !in.u8(record.second_) || !in.bytes(record.reserved_.data(), 4))
        return false;
    if (version >= 9 && (!in.u8(record.hasTemperatureStabilization_) || !in.f64(record.temperatureThreshold_)))
        return false;
    if (version >= 7 && (!in.f64(record.darkCurrent_) || !in.f64(record.currentFloor_))) return false;
    if (!in.f64(record.factoryFactor_)) return false;
    if (version >= 4 && !in.f64(record.factoryOffset_)) return false;
    if (version >= 5 && !in.f64(record.userFactor_)) return false;
    if (!in.text(record.unit_, kUnitSize)) return false;

    std::uint32_t count = 0;
    if (!in.u32(count)) return false;
    // Version 0 stores no point bytes, so its count is bounded by what any
    // image could hold rather than by the length.
    if (version == 0 ? count > kMaxPoints : !in.has(16ull * count)) return false;
    record.points_.resize(count);
    for (CalibrationPoint& point : record.points_) {
        switch (version) {
            case 0:
                break;
            case 1:
            case 5:
                // These reads are unchecked because has(16 * count) above already guaranteed the
                // bytes.
                in.f64(point.y);
                in.f64(point.z);
                break;
            case 2:
                in.f64(point.y);
                in.f64(point.x);
                break;
            default:
                in.f64(point.x);
                in.f64(point.z);
                break;
        }
    }
    if (!in.text(record.text_, kTextSize)) return false;

    if (version >= 8) {
        std::uint32_t valueCount = 0;
        double first = 0.0;
        double step = 0.0;
        // The size check comes before resize, so a huge count fails before anything is allocated.
        if (!in.u32(valueCount) || !in.f64(first) || !in.f64(step) || !in.has(8ull * valueCount)) return false;
        record.spectralValues_.resize(valueCount);
        record.spectralWavelengths_.resize(valueCount);
        for (std::uint32_t i = 0; i < valueCount; ++i) {
            in.f64(record.spectralValues_[i]);
            record.spectralWavelengths_[i] = first + static_cast<double>(i) * step;
        }
    }

    record.rebuildLookup();
    record.updateDerived();
    *this = std::move(record);
    return true;
}

// ---- setters --------------------------------------------------------------------

void CalibrationData::setUserFactor(double factor) {
    // The user factor affects the derived factor only in version 5.
    userFactor_ = factor;
    updateDerived();
}

void CalibrationData::setVersion(std::uint8_t version) {
    // The version also decides whether y or x is the abscissa, so the lookup is rebuilt.
    formatVersion_ = version;
    rebuildLookup();
    updateDerived();
}

void CalibrationData::setDate(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
                              std::uint8_t minute, std::uint8_t second) {
    year_ = year;
    month_ = month;
    day_ = day;
    hour_ = hour;
    minute_ = minute;
    second_ = second;
}

void CalibrationData::setFactoryFactor(double factor) {
    factoryFactor_ = factor;
    updateDerived();
}

void CalibrationData::setCalibrationPoints(std::vector<CalibrationPoint> points) {
    points_ = std::move(points);
    rebuildLookup();
    updateDerived();
}

void CalibrationData::setSpectral(std::vector<double> wavelengths, std::vector<double> values) {
    // The sizes are not checked against each other: encode takes the count from values, and the
    // first and step from wavelengths.
    spectralWavelengths_ = std::move(wavelengths);
    spectralValues_ = std::move(values);
}

void CalibrationData::setTemperatureStabilization(std::uint8_t stabilized, double threshold) {
    hasTemperatureStabilization_ = stabilized;
    temperatureThreshold_ = threshold;
}

bool CalibrationData::operator==(const CalibrationData& other) const {
    // The lookup tables are left out because they follow from the compared fields.
    return formatVersion_ == other.formatVersion_ && year_ == other.year_ && month_ == other.month_ &&
           day_ == other.day_ && hour_ == other.hour_ && minute_ == other.minute_ && second_ == other.second_ &&
           reserved_ == other.reserved_ && darkCurrent_ == other.darkCurrent_ && currentFloor_ == other.currentFloor_ &&
           factoryFactor_ == other.factoryFactor_ && factoryOffset_ == other.factoryOffset_ &&
           userFactor_ == other.userFactor_ && derivedFactor_ == other.derivedFactor_ && unit_ == other.unit_ &&
           points_ == other.points_ && text_ == other.text_ && spectralWavelengths_ == other.spectralWavelengths_ &&
           spectralValues_ == other.spectralValues_ &&
           hasTemperatureStabilization_ == other.hasTemperatureStabilization_ &&
           temperatureThreshold_ == other.temperatureThreshold_;
}

// ---- lookups --------------------------------------------------------------------

void CalibrationData::rebuildLookup() {
    const int version = effectiveVersion();
    // Versions 1 and 5 interpolate over current y, all others over x.
    const bool byCurrent = version == 1 || version == 5;
    abscissa_.resize(points_.size());
    logValue_.resize(points_.size());
    for (std::size_t i = 0; i < points_.size(); ++i) {
        abscissa_[i] = byCurrent ? points_[i].y : points_[i].x;
        logValue_[i] = clampedLog(points_[i].z);
    }
    // The segment search takes the first point at or above the value; on a
    // non-descending table a binary search finds the same point.
    abscissaAscending_ = true;
    // Starts at the pair (1, 2): the searches look only at points 1 to n - 1, so point 0 need not
    // be in order with point 1.
    for (std::size_t i = 2; i < abscissa_.size(); ++i) {
        if (!(abscissa_[i - 1] <= abscissa_[i])) {
            abscissaAscending_ = false;
            break;
        }
    }
    buildGrid();
}

void CalibrationData::buildGrid() {
    gridStart_.clear();
    const std::size_t n = abscissa_.size();
    // The grid needs an ascending table of 3 to kMaxPoints points. Otherwise segmentByAbscissa
    // uses the binary search or the scan.
    if (!abscissaAscending_ || n < 3 || n > kMaxPoints) return;
    const double low = abscissa_[0];
    const double high = abscissa_[n - 1];
    // 4 buckets per point, kept between 16 and 1024: 3 points give 16, 100 give 400, 300 give
    // 1024.
    const std::size_t buckets = std::min<std::size_t>(std::max<std::size_t>(4 * n, 16), 1024);
    // Buckets per abscissa unit: from 0 to 800 with 16 buckets, the scale is 0.02, so each bucket
    // is 50 units wide.
    const double scale = static_cast<double>(buckets) / (high - low);
    // Rejects infinite ends and flat or reversed ranges, where the division gives a useless scale.
    if (!std::isfinite(low) || !std::isfinite(high) || !(high > low) || !std::isfinite(scale) || !(scale > 0.0)) return;
    std::vector<std::uint16_t> start(buckets);
    std::size_t widest = 0;
    std::size_t previous = 1;
    for (std::size_t k = 0; k < buckets; ++k) {
        const double edge = low + static_cast<double>(k) / scale;
        // Each bucket starts at the first point from 1 on whose abscissa is at or above the
        // bucket's lower edge.
        const auto it = std::lower_bound(abscissa_.begin() + 1, abscissa_.end(), edge);
        const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(it - abscissa_.begin()), n - 1);
        start[k] = static_cast<std::uint16_t>(index);
        // widest is the most points one bucket spans. index never falls below previous, so the
        // difference cannot wrap.
        widest = std::max(widest, index - previous);
        previous = index;
    }
    // The last bucket reaches up to the last point.
    widest = std::max(widest, n - 1 - previous);
    // Tables bunched into a few buckets (a current axis over many decades)
    // are better served by the binary search.
    if (widest > 8) return;
    gridStart_ = std::move(start);
    gridOrigin_ = low;
    gridScale_ = scale;
}

// Index i >= 1 of the segment (i - 1, i) for a value inside the table: the
// first point whose abscissa is at or above the value, else the last one.
std::size_t CalibrationData::segmentByAbscissa(double value) const {
    const std::size_t n = abscissa_.size();
    // NaN compares false with everything, so it gets the last segment directly.
    if (std::isnan(value)) return n - 1;
    if (!gridStart_.empty()) {
        // The bucket gives a point close to the answer; the two walks make it
        // exact whatever the rounding of the bucket number.
        double position = (value - gridOrigin_) * gridScale_;
        const double last = static_cast<double>(gridStart_.size() - 1);
        // Out-of-range values use the first or last bucket. With origin 0 and scale 0.02, value
        // 120 gives position 2.4 and so bucket 2.
        position = position < 0.0 ? 0.0 : (position > last ? last : position);
        std::size_t i = gridStart_[static_cast<std::size_t>(position)];
        while (i > 1 && !(abscissa_[i - 1] < value)) --i;
        while (i < n - 1 && abscissa_[i] < value) ++i;
        return i;
    }
    if (abscissaAscending_) {
        // Lower bound over points 1 .. n - 1 without data-dependent branches:
        // samples jump around the table, so a branchy search mispredicts.
        const double* base = abscissa_.data() + 1;
        std::size_t length = n - 1;
        while (length > 1) {
            const std::size_t half = length / 2;
            base = base[half] < value ? base + half : base;
            length -= half;
        }
        // base ends at the last point below the value, or at point 1. For abscissas {0, 10, 20,
        // 30} and value 15, base stops at 10, and 10 < 15 gives i = 2.
        const std::size_t i = static_cast<std::size_t>(base - abscissa_.data()) + (*base < value ? 1 : 0);
        // A value above every point gives n, which is clamped to the last segment.
        return i < n ? i : n - 1;
    }
    // An unordered table is scanned for the first point at or above the value.
    for (std::size_t i = 1; i < n; ++i) {
        if (value <= abscissa_[i]) return i;
    }
    return n - 1;
}

double CalibrationData::linear(double current) const {
    const int version = effectiveVersion();
    const std::size_t n = points_.size();
    // Only versions 1 and 5 with at least two points interpolate. Otherwise the current is
    // returned unchanged.
    if ((version != 1 && version != 5) || n < 2) return current;
    std::size_t i;
    // Outside the table the end segments extrapolate. With points (1, 10) and (2, 30), current 1.5
    // gives 20 and current 3 gives 50.
    if (current < abscissa_[0])
        i = 1;
    else if (current > abscissa_[n - 1])
        i = n - 1;
    else
        i = segmentByAbscissa(current);
    const CalibrationPoint& lo = points_[i - 1];
    const CalibrationPoint& hi = points_[i];
    return (hi.z - lo.z) * (current - lo.y) / (hi.y - lo.y) + lo.z;
}

double CalibrationData::inverse(double value) const {
    const int version = effectiveVersion();
    const std::size_t n = points_.size();
    if ((version != 1 && version != 5) || n < 2) return value;
    // Rarely called (derived factor only), so a plain scan over z.
    std::size_t i = n - 1;
    if (value < points_[0].z) {
        i = 1;
    } else if (!(value > points_[n - 1].z)) {
        for (std::size_t k = 1; k < n; ++k) {
            if (value <= points_[k].z) {
                i = k;
                break;
            }
        }
    }
    const CalibrationPoint& lo = points_[i - 1];
    const CalibrationPoint& hi = points_[i];
    return (hi.y - lo.y) * (value - lo.z) / (hi.z - lo.z) + lo.y;
}

double CalibrationData::decade(double millivolts) const {
    const std::size_t n = points_.size();
    // Only version 2 uses its table here. Other versions, or fewer than two points, use the fixed
    // 200 mV-per-decade law.
    if (effectiveVersion() != 2 || n < 2) return decadeCurrent(millivolts);
    double base;
    double span;
    double scale;
    // Each segment runs from the lower point's current y, one decade per span of millivolts.
    // Points (1000, 0.01) and (1200, 0.1) give 0.01 * 10^0.5 ≈ 0.0316 at 1100 mV.
    if (millivolts < points_[0].x) {
        base = points_[0].x;
        span = points_[1].x - points_[0].x;
        scale = points_[0].y;
    } else if (millivolts > points_[n - 1].x) {
        // Above the table the upper point is the reference.
        base = points_[n - 1].x;
        span = points_[n - 1].x - points_[n - 2].x;
        scale = points_[n - 1].y;
    } else {
        const std::size_t i = segmentByAbscissa(millivolts);
        base = points_[i - 1].x;
        span = points_[i].x - points_[i - 1].x;
        scale = points_[i - 1].y;
    }
    return scale * std::pow(10.0, (millivolts - base) / span);
}

double CalibrationData::logarithmic(double millivolts) const {
    const int version = effectiveVersion();
    const std::size_t n = points_.size();
    // Fixed law for missing tables: 700 mV gives 10 and 900 mV gives 100.
    if (version < 3 || version == 5 || n < 2) return std::pow(10.0, (millivolts - 700.0) / 200.0 + 1.0);
    std::size_t i;
    if (millivolts < abscissa_[0])
        i = 1;
    else if (millivolts > abscissa_[n - 1])
        i = n - 1;
    else
        i = segmentByAbscissa(millivolts);
    const double lowerX = points_[i - 1].x;
    const double upperX = points_[i].x;
    const double lowerLog = logValue_[i - 1];
    const double upperLog = logValue_[i];
    // Linear in log10 z, so values grow geometrically between points: z 10 at 1000 mV and 1000 at
    // 1200 mV give 100 at 1100 mV.
    return std::pow(10.0, lowerLog + (upperLog - lowerLog) * (millivolts - lowerX) / (upperX - lowerX));
}

void CalibrationData::updateDerived() {
    switch (effectiveVersion()) {
        case 1:
            // The current behind a calibrated reading of 100, divided by 100, so convert can scale
            // a calibrated value to a current. With factoryFactor 2, inverse looks up z = 50.
            derivedFactor_ = inverse(100.0 / factoryFactor_) / 100.0;
            break;
        case 5: {
            // With userFactor 1 this equals the version 1 factor.
            const double u = 100.0 / userFactor_;
            derivedFactor_ = inverse(u / factoryFactor_) / u;
            break;
        }
        default:
            // Other versions do not use the derived factor in convert.
            derivedFactor_ = 1.0;
            break;
    }
}

// ---- conversion ---------------------------------------------------------------

void CalibrationData::convert(SampleRecord& sample) const {
    const int version = effectiveVersion();
    // Raw 262143 gives 2500 mV, so each count is about 0.0095 mV.
    double millivolts = static_cast<double>(sample.raw) * 2500.0 / 262143.0;
    double current = 0.0;
    double interpolated = 0.0;
    double calibrated = 0.0;
    switch (version) {
        case 0:
            millivolts = current = interpolated = calibrated = 1.0;
            break;
        case 1:
            interpolated = linear(decadeCurrent(millivolts));
            // Negative results are clamped to 0.
            calibrated = std::max(0.0, factoryFactor_ * interpolated);
            current = derivedFactor_ * calibrated;
            break;
        case 2:
            current = interpolated = decade(millivolts);
            calibrated = std::max(0.0, factoryFactor_ * interpolated);
            break;
        case 3:
            current = decadeCurrent(millivolts);
            interpolated = logarithmic(millivolts);
            calibrated = std::max(0.0, factoryFactor_ * interpolated);
            break;
        case 4:
            current = decadeCurrent(millivolts);
            interpolated = logarithmic(millivolts);
            // The offset is subtracted before the clamp, so a reading below the offset gives 0.
            calibrated = std::max(0.0, factoryFactor_ * interpolated - factoryOffset_);
            break;
        case 5:
            interpolated = linear(decadeCurrent(millivolts));
            calibrated = std::max(0.0, factoryFactor_ * interpolated) * userFactor_;
            current = derivedFactor_ * calibrated;
            break;
        case 6:
            current = decadeCurrent(millivolts);
            interpolated = logarithmic(millivolts);
            calibrated = std::max(0.0, factoryFactor_ * interpolated - factoryOffset_) * userFactor_;
            break;
        default:
            // Subtract the dark current, keep it above the floor, and interpolate
            // at the voltage that the corrected current corresponds to.
            current = std::max(currentFloor_, decadeCurrent(millivolts) - darkCurrent_);
            // Inverts decadeCurrent: current 1.0 gives 1700 mV. A floor current of 1e-9 would give
            // -100 mV and is raised to 1.
            millivolts = std::max(1.0, 200.0 * std::log10(current / 0.1) + 1500.0);
            interpolated = logarithmic(millivolts);
            calibrated = std::max(0.0, factoryFactor_ * interpolated) * userFactor_;
            break;
    }
    // Only these four fields are written. raw is left as it was.
    sample.millivolts = millivolts;
    sample.current = current;
    sample.interpolated = interpolated;
    sample.calibrated = calibrated;
}
