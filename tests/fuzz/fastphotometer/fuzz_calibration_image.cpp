// Decodes arbitrary calibration images. With an odd first byte the harness
// writes the magic number and a matching CRC itself, so that the fields
// behind the checksum get explored too. A decoded record must encode again,
// decode again and convert samples without fault.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "calibration_data.h"
#include "crc16.h"
#include "sample_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool seal = data[0] & 1;
    std::vector<std::uint8_t> image(data + 1, data + size);
    if (seal && image.size() >= 8) {
        image[0] = 0x34;
        image[1] = 0xCD;
        image[2] = 0xAB;
        image[3] = 0x12;
        // Keep the length within the bytes given so that the CRC has a place.
        std::uint32_t length = static_cast<std::uint32_t>(image[4] | image[5] << 8);
        length = 2 + length % static_cast<std::uint32_t>(image.size() - 1);
        if (length > CalibrationData::kImageSize) length = CalibrationData::kImageSize;
        for (int i = 0; i < 4; ++i)
            image[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
        if (length >= 8) {
            const std::uint16_t crc = Crc16Ccitt::compute(image.data(), length - 2);
            image[length - 2] = static_cast<std::uint8_t>(crc >> 8);
            image[length - 1] = static_cast<std::uint8_t>(crc & 0xFF);
        }
    }

    CalibrationData record;
    if (!record.decode(image.data(), image.size())) return 0;

    const auto again = record.encode();
    if (!again || again->size() != CalibrationData::kImageSize) __builtin_trap();
    CalibrationData copy;
    if (!copy.decode(*again)) __builtin_trap();
    if (copy.pointCount() != record.pointCount() || copy.formatVersion() != record.formatVersion()) __builtin_trap();

    for (float raw : {0.0f, 1.0f, 65536.0f, 131071.0f, 262143.0f}) {
        SampleRecord sample;
        sample.raw = raw;
        record.convert(sample);
        (void)record.linear(sample.current);
    }
    return 0;
}
