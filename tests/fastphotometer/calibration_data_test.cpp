// CalibrationData: the flash image of every format version, its guards
// against bad images, and the conversion of raw samples.

#include "calibration_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <ostream>
#include <random>
#include <vector>

#include "crc16.h"
#include "sample_record.h"

// Readable failure messages instead of a byte dump of the record.
void PrintTo(const CalibrationData& r, std::ostream* out) {
    *out << "{version " << int(r.formatVersion()) << ", " << r.year() << "-" << int(r.month()) << "-" << int(r.day())
         << " " << int(r.hour()) << ":" << int(r.minute()) << ":" << int(r.second()) << ", factors "
         << r.factoryFactor() << "/" << r.factoryOffset() << "/" << r.userFactor() << "/" << r.derivedFactor()
         << ", dark " << r.darkCurrent() << "/" << r.currentFloor() << ", unit '" << r.unit() << "', " << r.pointCount()
         << " points, text " << r.text().size() << " bytes, " << r.spectral().values.size()
         << " spectral, stabilisation " << int(r.hasTemperatureStabilization()) << "/" << r.temperatureThreshold()
         << "}";
}

namespace {

using Image = std::vector<std::uint8_t>;

// A record with every field set to something recognisable.
CalibrationData fullRecord(std::uint8_t version) {
    // Every field is set away from its default, so a decoder that skips a field, or fills it from
    // the wrong offset, shows up as a mismatch.
    CalibrationData record;
    record.setVersion(version);
    record.setDate(2023, 11, 28, 14, 5, 59);
    record.setReserved({1, 2, 3, 4});
    record.setDarkCurrent(0.25);
    record.setCurrentFloor(2e-9);
    record.setFactoryFactor(1.5);
    record.setFactoryOffset(0.125);
    record.setUserFactor(2.0);
    // The unit holds a two-byte UTF-8 character, so its byte length is larger than its character
    // count.
    record.setUnit("cd/m\xC2\xB2");
    record.setText("line 3\nreference lamp 7");
    // Points are {x, y, z}; going by ImageLayout, x is the voltage in mV, y the current and z the
    // value.
    record.setCalibrationPoints({{900, 0.5, 10}, {1000, 1.0, 40}, {1100, 1.5, 90}});
    record.setSpectral({380, 385, 390, 395}, {0.125, 0.25, 0.5, 1.0});
    record.setTemperatureStabilization(1, 0.05);
    return record;
}

// What a decoder gives back for fullRecord(version): the fields the version
// stores, the defaults for the others.
CalibrationData storedPart(std::uint8_t version) {
    const CalibrationData full = fullRecord(version);
    // Versions above 9 store the same fields as 9, and version 12 is tested that way.
    const int v = std::min<int>(version, 9);
    CalibrationData expected;
    expected.setDate(full.year(), full.month(), full.day(), full.hour(), full.minute(), full.second());
    expected.setReserved(full.reserved());
    expected.setFactoryFactor(full.factoryFactor());
    expected.setUnit(full.unit());
    expected.setText(full.text());
    if (v >= 4) expected.setFactoryOffset(full.factoryOffset());
    if (v >= 5) expected.setUserFactor(full.userFactor());
    if (v >= 7) {
        expected.setDarkCurrent(full.darkCurrent());
        expected.setCurrentFloor(full.currentFloor());
    }
    if (v >= 8) expected.setSpectral(full.spectral().wavelengths, full.spectral().values);
    if (v >= 9) expected.setTemperatureStabilization(full.hasTemperatureStabilization(), full.temperatureThreshold());
    std::vector<CalibrationPoint> points;
    for (const CalibrationPoint& p : full.calibrationPoints()) {
        // Which point fields survive per version: version 0 stores only the count, versions 1 and
        // 5 keep y and z, version 2 keeps x and y, and all others keep x and z; the missing ones
        // come back as 0.
        if (v == 0)
            points.push_back({0, 0, 0});
        else if (v == 1 || v == 5)
            points.push_back({0, p.y, p.z});
        else if (v == 2)
            points.push_back({p.x, p.y, 0});
        else
            points.push_back({p.x, 0, p.z});
    }
    expected.setCalibrationPoints(points);
    expected.setVersion(version);
    return expected;
}

// Little-endian. The top byte is cast to uint32 before the shift by 24, so a byte of 0x80 or more
// is not shifted into the sign bit of an int. Example: 1183 is stored as 9F 04 00 00.
std::uint32_t readU32(const Image& image, std::size_t offset) {
    return static_cast<std::uint32_t>(image[offset] | image[offset + 1] << 8 | image[offset + 2] << 16 |
                                      static_cast<std::uint32_t>(image[offset + 3]) << 24);
}

// Builds the 64-bit pattern from the highest byte down, so the byte at offset is the least
// significant, then copies the bits into a double.
double readF64(const Image& image, std::size_t offset) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | image[offset + static_cast<std::size_t>(i)];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The exact inverse of readU32: the least significant byte goes first.
void writeU32(Image& image, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        image[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Sets the length field and puts a valid CRC in front of it.
void reseal(Image& image, std::uint32_t length) {
    // The CRC covers bytes [0, length − 2) and is stored high byte first, unlike the little-endian
    // fields. The length is written first because the CRC covers the length field too.
    writeU32(image, 4, length);
    const std::uint16_t crc = Crc16Ccitt::compute(image.data(), length - 2);
    image[length - 2] = static_cast<std::uint8_t>(crc >> 8);
    image[length - 1] = static_cast<std::uint8_t>(crc & 0xFF);
}

// A failed encode is recorded as a test failure and gives an all-zero image, so the checks that
// follow fail instead of reading an empty vector.
Image encoded(const CalibrationData& record) {
    auto image = record.encode();
    EXPECT_TRUE(image.has_value());
    return image ? *image : Image(CalibrationData::kImageSize, 0);
}

// Only raw is set on the sample; every other field a test reads comes from convert.
SampleRecord converted(const CalibrationData& record, float raw) {
    SampleRecord sample;
    sample.raw = raw;
    record.convert(sample);
    return sample;
}

::testing::AssertionResult near(double actual, double expected) {
    // Relative tolerance of 1e-12, but never less than 1e-12 absolute. Example: expected 1e4
    // allows 1e-8, expected 0 allows 1e-12.
    const double tolerance = 1e-12 * std::max(1.0, std::fabs(expected));
    if (std::fabs(actual - expected) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not " << expected;
}

}  // namespace

// ---- image ---------------------------------------------------------------------

TEST(CalibrationData, NewRecordDefaultsAndItsImage) {
    // The date is taken from the clock when the record is made, so the time is read just before
    // construction to compare the year.
    const std::time_t before = std::time(nullptr);
    CalibrationData record;
    std::tm local{};
    localtime_r(&before, &local);
    EXPECT_EQ(record.formatVersion(), 9);
    EXPECT_EQ(record.year(), local.tm_year + 1900);
    EXPECT_EQ(record.unit(), "lx");
    EXPECT_EQ(record.factoryFactor(), 1.0);
    EXPECT_EQ(record.userFactor(), 1.0);
    EXPECT_EQ(record.currentFloor(), 1e-9);
    EXPECT_EQ(record.derivedFactor(), 1.0);
    EXPECT_FALSE(record.isCalibrated());
    // Worked layout for an empty version 9 record: point count at 133 and, with no points, text at
    // 137 for 1024 bytes. The spectral count then sits at 1161, first wavelength and step take 16
    // bytes up to 1181, and the CRC takes 2, giving 1183.
    EXPECT_EQ(record.imageLength(), 1183);

    const Image image = encoded(record);
    ASSERT_EQ(image.size(), 16384u);
    // The first four bytes hold a fixed marker, and the record length follows at offset 4.
    EXPECT_EQ(readU32(image, 0), 0x12ABCD34u);
    EXPECT_EQ(readU32(image, 4), 1183u);
    EXPECT_EQ(readU32(image, 1161), 0u);  // no spectral values
    // Decoding into a record full of other values shows that decode overwrites every field,
    // including version, points and spectral data.
    CalibrationData decoded = fullRecord(3);
    ASSERT_TRUE(decoded.decode(image));
    EXPECT_EQ(decoded, record);
    EXPECT_EQ(decoded.derivedFactor(), 1.0);

    // clear gives back a new record's state, including version 9 and the "lx" unit.
    decoded.clear();
    EXPECT_EQ(decoded.formatVersion(), 9);
    EXPECT_EQ(decoded.pointCount(), 0);
    EXPECT_EQ(decoded.unit(), "lx");
    EXPECT_TRUE(decoded.text().empty());
}

// Each step in length is a field added by that version. From 0 to 1 it is 48 (three points of 16
// bytes), at 4 it is 8 (offset) and at 5 another 8 (user factor). At 7 it is 16 (dark current and
// floor), at 8 it is 52 (count, first wavelength, step and 4 × 8 values) and at 9 it is 9 (flag
// byte and threshold).
TEST(CalibrationData, RoundTripOfEveryVersion) {
    // Three points and four spectral values in every record.
    const std::pair<std::uint8_t, int> lengths[] = {{0, 1122}, {1, 1170}, {2, 1170}, {3, 1170}, {4, 1178}, {5, 1186},
                                                    {6, 1186}, {7, 1202}, {8, 1254}, {9, 1263}, {12, 1263}};
    for (const auto& [version, length] : lengths) {
        SCOPED_TRACE(static_cast<int>(version));
        const CalibrationData record = fullRecord(version);
        EXPECT_EQ(record.imageLength(), length);
        const Image image = encoded(record);
        EXPECT_EQ(readU32(image, 4), static_cast<std::uint32_t>(length));
        EXPECT_EQ(image[8], version);
        const std::uint16_t crc = Crc16Ccitt::compute(image.data(), static_cast<std::size_t>(length) - 2);
        EXPECT_EQ(image[static_cast<std::size_t>(length) - 2], crc >> 8);
        EXPECT_EQ(image[static_cast<std::size_t>(length) - 1], crc & 0xFF);
        // Everything after the CRC, up to the fixed 16384 bytes, is zero.
        EXPECT_TRUE(std::all_of(image.begin() + length, image.end(), [](std::uint8_t b) { return b == 0; }));

        CalibrationData decoded;
        ASSERT_TRUE(decoded.decode(image));
        EXPECT_EQ(decoded, storedPart(version));
        EXPECT_EQ(decoded.pointCount(), 3);
        // Re-encoding the decoded record must give the identical image, byte for byte, padding
        // included.
        EXPECT_EQ(encoded(decoded), image);
    }
}

TEST(CalibrationData, ImageLayout) {
    // Version 9: every optional field, in image order.
    const Image v9 = encoded(fullRecord(9));
    // The year is 16 bits little-endian at 9. Month, day, hour, minute, second and the four
    // reserved bytes follow at 11 to 19, and the stabilisation flag is at 20.
    EXPECT_EQ(v9[9] | v9[10] << 8, 2023);
    EXPECT_EQ((Image(v9.begin() + 11, v9.begin() + 20)), (Image{11, 28, 14, 5, 59, 1, 2, 3, 4}));
    EXPECT_EQ(v9[20], 1);
    EXPECT_EQ(readF64(v9, 21), 0.05);   // temperature threshold
    EXPECT_EQ(readF64(v9, 29), 0.25);   // dark current
    EXPECT_EQ(readF64(v9, 37), 2e-9);   // current floor
    EXPECT_EQ(readF64(v9, 45), 1.5);    // factory factor
    EXPECT_EQ(readF64(v9, 53), 0.125);  // factory offset
    EXPECT_EQ(readF64(v9, 61), 2.0);    // user factor
    // The unit field runs from 69 to 133, which is 64 bytes, and the point count follows it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v9[69])), "cd/m\xC2\xB2");
    EXPECT_EQ(readU32(v9, 133), 3u);
    EXPECT_EQ(readF64(v9, 137), 900.0);  // x, z
    EXPECT_EQ(readF64(v9, 145), 10.0);
    // Text starts at 185 = 137 + 3 × 16, right after the three points.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v9[185])), "line 3\nreference lamp 7");
    EXPECT_EQ(readU32(v9, 1209), 4u);
    // The wavelengths 380, 385, 390, 395 are stored as a first value and a step, so only equally
    // spaced wavelengths survive.
    EXPECT_EQ(readF64(v9, 1213), 380.0);  // first wavelength
    EXPECT_EQ(readF64(v9, 1221), 5.0);    // step
    EXPECT_EQ(readF64(v9, 1229), 0.125);

    // Version 2 stores current before voltage.
    const Image v2 = encoded(fullRecord(2));
    // Version 2 has none of the optional doubles, so the factory factor sits right after the
    // reserved bytes, and the unit is followed by the point count at 92.
    EXPECT_EQ(readF64(v2, 20), 1.5);
    EXPECT_EQ(readU32(v2, 92), 3u);
    EXPECT_EQ(readF64(v2, 96), 0.5);
    EXPECT_EQ(readF64(v2, 104), 900.0);

    // Version 1 stores current and value.
    const Image v1 = encoded(fullRecord(1));
    // Version 1 points hold y and then z, 16 bytes each, starting at 96.
    EXPECT_EQ(readF64(v1, 96), 0.5);
    EXPECT_EQ(readF64(v1, 104), 10.0);
}

// Version 0 keeps a point count but no point bytes, and its conversion gives 1 in every output
// field whatever the raw value.
TEST(CalibrationData, VersionZeroImageHasTheCommonFields) {
    CalibrationData record = fullRecord(0);
    const Image image = encoded(record);
    EXPECT_EQ(readU32(image, 4), 1122u);
    EXPECT_EQ(readU32(image, 92), 3u);  // a count, but no point bytes
    CalibrationData decoded;
    ASSERT_TRUE(decoded.decode(image));
    EXPECT_EQ(decoded.calibrationPoints(), std::vector<CalibrationPoint>(3));
    EXPECT_EQ(decoded.text(), record.text());

    for (float raw : {0.0f, 1000.0f, 262143.0f}) {
        const SampleRecord sample = converted(decoded, raw);
        EXPECT_EQ(sample.millivolts, 1.0);
        EXPECT_EQ(sample.current, 1.0);
        EXPECT_EQ(sample.interpolated, 1.0);
        EXPECT_EQ(sample.calibrated, 1.0);
    }
}

// Flipping any single bit inside the record must fail the decode, whether through the CRC or
// another check, and must leave the target record exactly as it was.
TEST(CalibrationData, AnySingleChangedByteFailsAndKeepsTheRecord) {
    const Image image = encoded(fullRecord(9));
    const std::size_t length = readU32(image, 4);
    ASSERT_LT(length, image.size()) << "the image has room after the record";
    const CalibrationData sentinel = fullRecord(4);
    for (std::size_t i = 0; i < length; ++i) {
        Image changed = image;
        changed[i] ^= 0x01;
        CalibrationData record = sentinel;
        EXPECT_FALSE(record.decode(changed)) << "byte " << i;
        EXPECT_EQ(record, sentinel) << "byte " << i;
    }
    // Bytes after the CRC are not part of the record.
    Image tail = image;
    tail[length] = 0xAB;
    tail[image.size() - 1] = 0xCD;
    CalibrationData record;
    EXPECT_TRUE(record.decode(tail));
}

TEST(CalibrationData, BadImagesNeverReadOutsideTheirFields) {
    const Image v1 = encoded(fullRecord(1));  // n at 92, L = 1170
    const Image v8 = encoded(fullRecord(8));  // m at 1200, L = 1254
    const Image v0 = encoded(fullRecord(0));  // n at 92, L = 1122
    struct Case {
        const char* what;
        Image image;
        std::size_t size;
    };
    std::vector<Case> cases;
    // Each case copies a valid image, changes it and keeps how many bytes decode is told it has
    // (16384 unless given); reseal keeps the CRC valid, so only the named fault can be the cause
    // of refusal.
    auto add = [&](const char* what, Image image, auto change, std::size_t size = 16384) {
        change(image);
        cases.push_back({what, std::move(image), size});
    };
    add("wrong magic", v1, [](Image& i) {
        i[0] ^= 0xFF;
        reseal(i, 1170);
    });
    // Lengths 0 and 1 are written without reseal, since a CRC needs two bytes.
    add("length 0", v1, [](Image& i) { writeU32(i, 4, 0); });
    add("length 1", v1, [](Image& i) { writeU32(i, 4, 1); });
    add("length 2", v1, [](Image& i) { reseal(i, 2); });
    add("length within common fields", v1, [](Image& i) { reseal(i, 60); });
    add(
        "length above the image", v1,
        [](Image& i) {
            // The buffer really is 16500 bytes and the CRC is valid, yet a length of 16385 is
            // above the fixed image size and is refused.
            i.resize(16500);
            reseal(i, 16385);
        },
        16500);
    // The length says 1170 but decode is told only 1000 bytes exist.
    add(
        "length beyond the given bytes", v1, [](Image&) {}, 1000);
    add(
        "fewer bytes than a header", v1, [](Image&) {}, 7);
    // Four points need 64 bytes where the 1170-byte record holds three, so they would run into the
    // text and CRC.
    add("points past the CRC", v1, [](Image& i) {
        writeU32(i, 92, 4);
        reseal(i, 1170);
    });
    // A count whose byte total overflows any size arithmetic must still be refused.
    add("huge point count", v1, [](Image& i) {
        writeU32(i, 92, 0xFFFFFFFF);
        reseal(i, 1170);
    });
    add("spectral values past the CRC", v8, [](Image& i) {
        writeU32(i, 1200, 5);
        reseal(i, 1254);
    });
    add("huge spectral count", v8, [](Image& i) {
        // 0x20000000 values of 8 bytes is 2^32 bytes, which a 32-bit product would wrap to zero;
        // decode still refuses it.
        writeU32(i, 1200, 0x20000000);
        reseal(i, 1254);
    });
    // A length one byte short puts the CRC over the last text byte.
    add("text cut by the CRC", v1, [](Image& i) { reseal(i, 1169); });
    add("version 0 with more points than an image holds", v0, [](Image& i) {
        // 954 is one more point than encode accepts for version 0, although version 0 stores no
        // point bytes.
        writeU32(i, 92, 954);
        reseal(i, 1122);
    });

    const CalibrationData sentinel = fullRecord(6);
    for (const Case& c : cases) {
        CalibrationData record = sentinel;
        EXPECT_FALSE(record.decode(c.image.data(), c.size)) << c.what;
        EXPECT_EQ(record, sentinel) << c.what;
    }
    CalibrationData record;
    // A null buffer is refused even with a plausible size.
    EXPECT_FALSE(record.decode(nullptr, 16384));
}

TEST(CalibrationData, LongerLengthIsAcceptedForLaterAdditions) {
    Image image = encoded(fullRecord(9));
    // The old CRC bytes are zeroed, so the 40 extra bytes plus those two act as padding in a
    // 1303-byte record.
    image[1261] = image[1262] = 0;  // the old CRC becomes padding
    reseal(image, 1263 + 40);
    CalibrationData record;
    ASSERT_TRUE(record.decode(image));
    EXPECT_EQ(record, storedPart(9));

    Image v0 = encoded(fullRecord(0));
    // 953, the largest count encode accepts for version 0, is accepted by decode too.
    writeU32(v0, 92, 953);
    reseal(v0, 1122);
    ASSERT_TRUE(record.decode(v0));
    EXPECT_EQ(record.pointCount(), 953);
}

TEST(CalibrationData, EncodingCutsTextsAndRefusesWhatCannotFit) {
    CalibrationData record = fullRecord(9);
    record.setUnit(std::string(100, 'u'));
    record.setText(std::string(2000, 't'));
    CalibrationData decoded;
    ASSERT_TRUE(decoded.decode(encoded(record)));
    // Longer texts are cut on encode: the unit to 64 bytes and the text to 1024.
    EXPECT_EQ(decoded.unit(), std::string(64, 'u'));
    EXPECT_EQ(decoded.text(), std::string(1024, 't'));

    record.setUnit(std::string(64, 'v'));  // fills the field, no terminating zero
    // The text stops at its first zero byte, so only "ab" comes back.
    record.setText(std::string("ab\0cd", 5));
    ASSERT_TRUE(decoded.decode(encoded(record)));
    EXPECT_EQ(decoded.unit(), std::string(64, 'v'));
    EXPECT_EQ(decoded.text(), "ab");

    struct Case {
        std::uint8_t version;
        std::size_t points, values;
        bool fits;
    };
    // Capacity worked for version 9: an empty record is 1183 bytes, plus 900 × 16 for points and
    // 100 × 8 for values, gives 16383, which fits 16384; one more value gives 16391. For version 1
    // it is 1122 + 953 × 16 = 16370, while 954 points give 16386.
    const Case cases[] = {
        {1, 953, 0, true},  {1, 954, 0, false},  {0, 953, 0, true},     {0, 954, 0, false},
        {8, 0, 1901, true}, {8, 0, 1902, false}, {9, 900, 100, true},   {9, 900, 101, false},
        {7, 950, 0, true},  {7, 952, 0, false},  {3, 100000, 0, false},
    };
    for (const Case& c : cases) {
        CalibrationData big;
        big.setVersion(c.version);
        std::vector<CalibrationPoint> points(c.points);
        for (std::size_t i = 0; i < points.size(); ++i)
            points[i] = {static_cast<double>(i), static_cast<double>(i), static_cast<double>(i)};
        big.setCalibrationPoints(points);
        big.setSpectral(std::vector<double>(c.values, 500.0), std::vector<double>(c.values, 0.5));
        const auto image = big.encode();
        EXPECT_EQ(image.has_value(), c.fits) << int(c.version) << " " << c.points << " " << c.values;
        if (image) {
            CalibrationData back;
            EXPECT_TRUE(back.decode(*image));
            EXPECT_EQ(back.pointCount(), static_cast<int>(c.points));
        } else if (c.version != 0) {
            EXPECT_GT(big.imageLength(), 16384);
        }
    }
}

// ---- derived factor and lookups ---------------------------------------------------

TEST(CalibrationData, DerivedFactorOfVersionsOneAndFive) {
    // The expected numbers follow u = 100 / user factor and derived = inverse(u / factory factor)
    // / u. Example for version 1: u = 100, inverse(100 / 5 = 20) = 1.5, so 0.015. The table is y →
    // z with slope 20.
    const std::vector<CalibrationPoint> table{{0, 1, 10}, {0, 2, 30}};
    CalibrationData record;
    record.setCalibrationPoints(table);
    record.setFactoryFactor(5.0);
    record.setVersion(1);
    EXPECT_DOUBLE_EQ(record.derivedFactor(), 0.015);  // inverse(20) = 1.5
    record.setFactoryFactor(2.0);
    EXPECT_DOUBLE_EQ(record.derivedFactor(), 0.03);  // inverse(50) = 3, above the table

    record.setFactoryFactor(5.0);
    record.setUserFactor(2.0);
    record.setVersion(5);
    EXPECT_DOUBLE_EQ(record.derivedFactor(), 0.02);  // u = 50, inverse(10) = 1
    record.setUserFactor(4.0);
    EXPECT_DOUBLE_EQ(record.derivedFactor(), 0.03);  // u = 25, inverse(5) = 0.75, below the table

    CalibrationData decoded;
    ASSERT_TRUE(decoded.decode(encoded(record)));
    EXPECT_DOUBLE_EQ(decoded.derivedFactor(), 0.03);

    // Versions other than 1 and 5 give a derived factor of 1.
    record.setVersion(6);
    EXPECT_EQ(record.derivedFactor(), 1.0);

    // Fewer than two points: the inverse is the identity.
    CalibrationData single;
    single.setCalibrationPoints({{0, 1, 10}});
    single.setFactoryFactor(4.0);
    single.setVersion(1);
    // One point: u = 100, and inverse(100 / 4) is 25 unchanged, so 25 / 100 = 0.25.
    EXPECT_DOUBLE_EQ(single.derivedFactor(), 0.25);
}

TEST(CalibrationData, TableLookups) {
    CalibrationData linear;
    linear.setVersion(1);
    linear.setCalibrationPoints({{0, 1, 10}, {0, 2, 30}, {0, 4, 40}});
    // Linear maps y to z along the table and extends the end segments beyond it. 0 uses the first
    // slope of 20: 10 − 20 = −10. 5 uses the last slope of 5: 40 + 5 = 45.
    const std::pair<double, double> linearCases[] = {{1.5, 20}, {3, 35}, {0, -10}, {1, 10},
                                                     {2, 30},   {4, 40}, {5, 45},  {-1, -30}};
    for (const auto& [current, value] : linearCases) EXPECT_TRUE(near(linear.linear(current), value)) << current;
    linear.setVersion(5);
    EXPECT_TRUE(near(linear.linear(3), 35));
    EXPECT_TRUE(near(linear.inverse(35), 3));
    // In versions other than 1 and 5, linear and inverse both give back their argument.
    linear.setVersion(3);  // other versions leave the current alone
    EXPECT_EQ(linear.linear(3), 3.0);
    EXPECT_EQ(linear.inverse(35), 35.0);

    CalibrationData decade;
    decade.setVersion(2);
    decade.setCalibrationPoints({{1000, 0.1, 0}, {1200, 1, 0}, {1400, 10, 0}});
    // Decade gives y at the segment start times 10^((mv − start) / segment width). 1100 is half of
    // the 200 mV width past 1000, so 0.1 · 10^0.5. 900 uses the first segment's width below it.
    const std::pair<double, double> decadeCases[] = {
        {1100, 0.1 * std::pow(10.0, 0.5)}, {900, 0.1 * std::pow(10.0, -0.5)}, {1200, 1.0},
        {1300, std::pow(10.0, 0.5)},       {1500, 10 * std::pow(10.0, 0.5)},  {1000, 0.1}};
    for (const auto& [mv, current] : decadeCases) EXPECT_TRUE(near(decade.decade(mv), current)) << mv;

    CalibrationData logarithmic;
    logarithmic.setVersion(3);
    logarithmic.setCalibrationPoints({{1000, 0, 1}, {1200, 0, 100}, {1400, 0, 1000}});
    // Logarithmic interpolates log10 z linearly in x. From 1000 (log 0) to 1200 (log 2) the slope
    // is 0.01 per mV, so 800 gives 10^−2 = 0.01.
    const std::pair<double, double> logCases[] = {
        {1100, 10}, {1300, std::pow(10.0, 2.5)}, {800, 0.01}, {1600, 1e4}, {1200, 100}};
    for (const auto& [mv, value] : logCases) EXPECT_TRUE(near(logarithmic.logarithmic(mv), value)) << mv;
    // Values at or below zero count as 1e-6.
    logarithmic.setCalibrationPoints({{1000, 0, 0}, {1200, 0, 1}});
    // z = 0 is taken as 1e-6, log −6. Halfway to log 0 is −3, so 1e-3; −5 gives the same.
    EXPECT_TRUE(near(logarithmic.logarithmic(1100), 1e-3));
    logarithmic.setCalibrationPoints({{1000, 0, -5}, {1200, 0, 1}});
    EXPECT_TRUE(near(logarithmic.logarithmic(1100), 1e-3));

    // Fewer than two points: the formulas.
    CalibrationData single;
    // With one point the results no longer depend on the table and fit 10^(mv/200 − 8.5) for
    // decade and 10^(mv/200 − 2.5) for logarithmic. For example 1700 gives 10^0 = 1 and 900 gives
    // 10^2 = 100.
    single.setCalibrationPoints({{1000, 1, 1}});
    for (std::uint8_t version : {2, 3, 9}) {
        single.setVersion(version);
        EXPECT_TRUE(near(single.decade(1700), 1.0));
        EXPECT_TRUE(near(single.logarithmic(900), 100.0));
    }
    single.setVersion(1);
    EXPECT_EQ(single.linear(7.0), 7.0);
}

namespace {

// The lookups written as plain scans over the table, the way the format
// defines them, to hold the faster lookups to the same results.
std::size_t scanSegment(const std::vector<double>& a, double v) {
    // Returns i for the segment from a[i−1] to a[i]: below the table this is the first segment,
    // above it the last, otherwise the first i with v ≤ a[i]. Example: {1, 2, 4} and v = 3 give 2.
    // Needs at least two entries.
    const std::size_t n = a.size();
    if (v < a[0]) return 1;
    if (v > a[n - 1]) return n - 1;
    for (std::size_t i = 1; i < n; ++i)
        if (v <= a[i]) return i;
    return n - 1;
}

double referenceLinear(const std::vector<CalibrationPoint>& p, double c) {
    std::vector<double> y;
    for (const auto& point : p) y.push_back(point.y);
    const std::size_t i = scanSegment(y, c);
    return (p[i].z - p[i - 1].z) * (c - p[i - 1].y) / (p[i].y - p[i - 1].y) + p[i - 1].z;
}

// Outside the table the end segment's width is used, but the start is the end point itself; below
// the table that point is p[0], above it p[n−1].
double referenceDecade(const std::vector<CalibrationPoint>& p, double mv) {
    const std::size_t n = p.size();
    double b, a, c;
    if (mv < p[0].x) {
        b = p[0].x, a = p[1].x - p[0].x, c = p[0].y;
    } else if (mv > p[n - 1].x) {
        b = p[n - 1].x, a = p[n - 1].x - p[n - 2].x, c = p[n - 1].y;
    } else {
        std::vector<double> x;
        for (const auto& point : p) x.push_back(point.x);
        const std::size_t i = scanSegment(x, mv);
        b = p[i - 1].x, a = p[i].x - p[i - 1].x, c = p[i - 1].y;
    }
    return c * std::pow(10.0, (mv - b) / a);
}

double referenceLogarithmic(const std::vector<CalibrationPoint>& p, double mv) {
    std::vector<double> x;
    for (const auto& point : p) x.push_back(point.x);
    const std::size_t i = scanSegment(x, mv);
    // Values at or below zero are raised to 1e-6 before log10, as in the table lookup.
    const double za = std::max(p[i - 1].z, 1e-6);
    const double zb = std::max(p[i].z, 1e-6);
    return std::pow(10.0,
                    std::log10(za) + (std::log10(zb) - std::log10(za)) * (mv - p[i - 1].x) / (p[i].x - p[i - 1].x));
}

// Unordered tables and repeated points make zero-width segments, where both lookups can give NaN;
// two NaNs count as the same result.
bool same(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

}  // namespace

TEST(CalibrationData, FastLookupsMatchPlainScans) {
    // A fixed seed keeps every trial the same from run to run.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> spread(0.0, 2500.0);
    for (int trial = 0; trial < 80; ++trial) {
        // Every fifth trial uses the smallest table of two points, and the others use 3 to 122
        // points.
        const std::size_t n = trial % 5 == 0 ? 2 : 3 + random() % 120;
        std::vector<CalibrationPoint> points(n);
        for (auto& point : points) point = {spread(random), spread(random) / 100.0, spread(random)};
        // Ascending, ascending with repeats, unordered, and bunched at the low
        // end (points spread over decades), so that every search path runs.
        const int shape = trial % 4;
        // x and y both run 10^(0.1 i) − 1: 0, 0.26, 0.58, …, so the points crowd at the low end.
        if (shape == 3) {
            for (std::size_t i = 0; i < n; ++i)
                points[i].x = points[i].y = std::pow(10.0, 0.1 * static_cast<double>(i)) - 1.0;
        } else if (shape != 2) {
            auto byX = [](const CalibrationPoint& a, const CalibrationPoint& b) { return a.x < b.x; };
            // x and y are sorted on their own, so both columns ascend together; the shape-1 repeat
            // then makes a zero-width segment at index 2.
            std::sort(points.begin(), points.end(), byX);
            std::vector<double> ys;
            for (const auto& point : points) ys.push_back(point.y);
            std::sort(ys.begin(), ys.end());
            for (std::size_t i = 0; i < n; ++i) points[i].y = ys[i];
            if (shape == 1 && n > 3) {
                points[2].x = points[1].x;
                points[2].y = points[1].y;
            }
        }
        CalibrationData record;
        record.setCalibrationPoints(points);
        // The probes cover values left of, at and right of the table, exact end points and a
        // middle point in both x and y, which are the boundaries where a segment search can go
        // wrong.
        std::vector<double> probes{-100.0,          0.0,        3000.0, points[0].x, points[n - 1].x, points[n / 2].x,
                                   points[n / 2].y, points[1].y};
        for (int k = 0; k < 40; ++k) probes.push_back(spread(random) * (k % 2 ? 1.0 : 0.01));

        for (std::uint8_t version : {1, 2, 3, 7}) {
            record.setVersion(version);
            // The lookups run on a copy, so a copy must give the same answers as the record it
            // came from.
            const CalibrationData copy = record;  // lookup aids travel with a copy
            for (double v : probes) {
                if (version == 1)
                    EXPECT_TRUE(same(copy.linear(v), referenceLinear(points, v))) << trial << " " << v;
                else if (version == 2)
                    EXPECT_TRUE(same(copy.decade(v), referenceDecade(points, v))) << trial << " " << v;
                else
                    EXPECT_TRUE(same(copy.logarithmic(v), referenceLogarithmic(points, v))) << trial << " " << v;
            }
        }
    }
}

// ---- conversion ------------------------------------------------------------------

TEST(CalibrationData, ConversionOfEveryVersion) {
    const std::vector<CalibrationPoint> byCurrent{{0, 1, 10}, {0, 2, 30}};
    const std::vector<CalibrationPoint> decades{{1000, 0.1, 0}, {1200, 1, 0}, {1400, 10, 0}};
    const std::vector<CalibrationPoint> byVoltage{{1000, 0, 1}, {1200, 0, 100}, {1400, 0, 1000}};

    struct Case {
        const char* what;
        std::uint8_t version;
        std::vector<CalibrationPoint> points;
        double factory, offset, user, dark, floor;
        float raw;
        double millivolts, current, interpolated, calibrated;
    };
    // The current follows 10^(mv/200 − 8.5): 2500 mV gives 10^4 and 0 mV gives 10^−8.5, written as
    // 0.1 · 10^−7.5.
    const double full = 10000.0;                      // current at 2500 mV
    const double empty = 0.1 * std::pow(10.0, -7.5);  // current at 0 mV
    // Version 7 takes the dark current away, 10000 − 100 = 9900, then computes millivolts again
    // from that current: 200 · log10(99000) + 1500, about 2499.1 mV.
    const double v7mv = 200.0 * std::log10(9900.0 / 0.1) + 1500.0;
    const double v7interp = std::pow(10.0, 2.0 + (v7mv - 1200.0) / 200.0);
    const double logFull = std::pow(10.0, 8.5);
    // Worked version 1 case: raw 262143 gives 2500 mV and current 10^4. linear(10^4) = 20 · 10^4 −
    // 10 = 199990. Times factory 2 that is 399980, and the current field is that times the derived
    // factor 0.03. In the floor cases a negative corrected current becomes the floor, and a
    // millivolt value below 1 becomes 1.
    const Case cases[] = {
        {"v0", 0, byVoltage, 2, 5, 3, 100, 1e-9, 262143, 1, 1, 1, 1},
        {"v1", 1, byCurrent, 2, 0, 1, 0, 1e-9, 262143, 2500, 0.03 * 399980, 199990, 399980},
        {"v1 negative", 1, byCurrent, 2, 0, 1, 0, 1e-9, 0, 0, 0, 20 * (empty - 1) + 10, 0},
        {"v1 one point", 1, {{0, 1, 10}}, 2, 0, 1, 0, 1e-9, 262143, 2500, full, full, 2 * full},
        {"v2", 2, decades, 3, 0, 1, 0, 1e-9, 262143, 2500, 10 * std::pow(10.0, 5.5), 10 * std::pow(10.0, 5.5),
         30 * std::pow(10.0, 5.5)},
        {"v2 one point", 2, {{1000, 1, 0}}, 3, 0, 1, 0, 1e-9, 262143, 2500, full, full, 3 * full},
        {"v3", 3, byVoltage, 2, 5, 3, 100, 1e-9, 262143, 2500, full, logFull, 2 * logFull},
        {"v3 one point", 3, {{1000, 0, 1}}, 2, 0, 1, 0, 1e-9, 262143, 2500, full, 1e10, 2e10},
        {"v3 empty", 3, {}, 2, 0, 1, 0, 1e-9, 0, 0, empty, std::pow(10.0, -2.5), 2 * std::pow(10.0, -2.5)},
        {"v4", 4, byVoltage, 2, 5, 3, 100, 1e-9, 262143, 2500, full, logFull, 2 * logFull - 5},
        {"v4 below offset", 4, byVoltage, 2, 5, 3, 100, 1e-9, 0, 0, empty, 1e-10, 0},
        {"v5", 5, byCurrent, 2, 0, 4, 0, 1e-9, 262143, 2500, 0.045 * 1599920, 199990, 1599920},
        {"v6", 6, byVoltage, 2, 5, 3, 100, 1e-9, 262143, 2500, full, logFull, 3 * (2 * logFull - 5)},
        {"v7", 7, byVoltage, 2, 5, 3, 100, 1e-9, 262143, v7mv, 9900, v7interp, 6 * v7interp},
        {"v7 floor", 7, byVoltage, 2, 5, 3, 1e6, 1e-3, 262143, 1100, 1e-3, 10, 60},
        {"v7 floor under 1 mV", 7, byVoltage, 2, 5, 3, 1e6, 1e-9, 262143, 1, 1e-9, std::pow(10.0, -9.99),
         6 * std::pow(10.0, -9.99)},
        {"v8", 8, byVoltage, 2, 5, 3, 100, 1e-9, 262143, v7mv, 9900, v7interp, 6 * v7interp},
        {"v9", 9, byVoltage, 2, 5, 3, 100, 1e-9, 262143, v7mv, 9900, v7interp, 6 * v7interp},
        {"v12 acts as v9", 12, byVoltage, 2, 5, 3, 100, 1e-9, 262143, v7mv, 9900, v7interp, 6 * v7interp},
    };
    for (const Case& c : cases) {
        CalibrationData record;
        record.setVersion(c.version);
        record.setCalibrationPoints(c.points);
        record.setFactoryFactor(c.factory);
        record.setFactoryOffset(c.offset);
        record.setUserFactor(c.user);
        record.setDarkCurrent(c.dark);
        record.setCurrentFloor(c.floor);
        // A new record per case; setVersion comes first, and every other field is set even where
        // that version ignores it, to show it is ignored.
        const SampleRecord sample = converted(record, c.raw);
        EXPECT_TRUE(near(sample.millivolts, c.millivolts)) << c.what;
        EXPECT_TRUE(near(sample.current, c.current)) << c.what;
        EXPECT_TRUE(near(sample.interpolated, c.interpolated)) << c.what;
        EXPECT_TRUE(near(sample.calibrated, c.calibrated)) << c.what;
        EXPECT_EQ(sample.raw, c.raw) << c.what;
    }
}

// With no points and version 3, only the raw-to-current mapping counts: raw 0 gives 0 mV and raw
// 262143 gives 2500 mV.
TEST(CalibrationData, RawRangeEnds) {
    CalibrationData record;
    record.setVersion(3);
    const SampleRecord low = converted(record, 0.0f);
    EXPECT_EQ(low.millivolts, 0.0);
    EXPECT_TRUE(near(low.current, 0.1 * std::pow(10.0, -7.5)));
    const SampleRecord high = converted(record, 262143.0f);
    EXPECT_EQ(high.millivolts, 2500.0);
    EXPECT_TRUE(near(high.current, 10000.0));
}
