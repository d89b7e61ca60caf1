#pragma once

// Builds the response frames a fast photometer sends, for tests, fuzz seeds
// and benchmarks. Independent of the library's decoders except for the CRC.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crc16.h"

namespace fastphotometer_test {

using Bytes = std::vector<std::uint8_t>;

inline void putCrc(Bytes& frame, std::uint16_t crc) {
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
}

inline Bytes response1(std::uint8_t rateCode, std::uint8_t flags, std::uint16_t counter, std::uint8_t whole,
                       std::uint8_t hundredths, float sample) {
    Bytes frame{0x55,
                0xCC,
                static_cast<std::uint8_t>(rateCode << 4 | (flags & 0x0F)),
                static_cast<std::uint8_t>(counter >> 8),
                static_cast<std::uint8_t>(counter & 0xFF),
                whole,
                hundredths};
    std::uint32_t bits;
    std::memcpy(&bits, &sample, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<std::uint8_t>(bits >> shift));
    putCrc(frame, Crc16Ccitt::compute(frame.data(), frame.size()));
    return frame;
}

// The CRC of a Response2 runs over the start mark, then each group of eight
// sample bytes followed by its extension byte, then header bytes 2-6.
inline std::uint16_t response2Crc(const Bytes& frame) {
    Crc16Ccitt crc;
    crc.update(frame[0]);
    crc.update(frame[1]);
    for (int group = 0; group < 25; ++group) {
        for (int k = 0; k < 8; ++k) crc.update(frame[static_cast<std::size_t>(7 + 8 * group + k)]);
        crc.update(frame[static_cast<std::size_t>(207 + group)]);
    }
    for (int i = 2; i <= 6; ++i) crc.update(frame[static_cast<std::size_t>(i)]);
    return crc.value();
}

// Samples are 18-bit values: the upper 16 bits go to the sample word, the
// lowest two into the group's extension byte (first sample highest).
inline Bytes response2(std::uint8_t rateCode, std::uint8_t flags, std::uint16_t counter, std::uint8_t temperature5,
                       std::uint8_t temperature6, const std::array<std::uint32_t, 100>& samples) {
    Bytes frame(232, 0);
    frame[0] = 0x55;
    frame[1] = 0xCC;
    frame[2] = static_cast<std::uint8_t>(rateCode << 4 | (flags & 0x0F));
    frame[3] = static_cast<std::uint8_t>(counter >> 8);
    frame[4] = static_cast<std::uint8_t>(counter & 0xFF);
    frame[5] = temperature5;
    frame[6] = temperature6;
    for (std::size_t i = 0; i < 100; ++i) {
        const std::uint32_t word = (samples[i] >> 2) & 0xFFFF;
        frame[7 + 2 * i] = static_cast<std::uint8_t>(word >> 8);
        frame[8 + 2 * i] = static_cast<std::uint8_t>(word & 0xFF);
        frame[207 + i / 4] |= static_cast<std::uint8_t>((samples[i] & 3) << (6 - 2 * (i % 4)));
    }
    putCrc(frame, response2Crc(frame));
    return frame;
}

inline Bytes response3(std::uint8_t header3, std::uint8_t header4, const std::array<std::uint8_t, 4096>& data,
                       std::uint8_t header2 = 0xA0) {
    Bytes frame(5 + data.size());
    frame[0] = 0x55;
    frame[1] = 0xCC;
    frame[2] = header2;
    frame[3] = header3;
    frame[4] = header4;
    std::copy(data.begin(), data.end(), frame.begin() + 5);
    putCrc(frame, Crc16Ccitt::compute(frame.data(), frame.size()));
    return frame;
}

}  // namespace fastphotometer_test
