/*
 * Builds photometer frames as byte strings laid out as the protocol header defines.
 * MeasurementFrame holds the fields with working defaults and writes them little-endian into a
 * fixed-size array, sealed with crc16. pageFrame does the same for the short page frame. bytes,
 * hexBytes and toString turn literal values and arrays into std::string, or into readable hex for
 * test messages.
 */
#pragma once
// Frames as the photometer sends them, for the tests, the simulated
// photometer, the fuzzer's seeds and the benchmark.
#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "photometer/protocol.h"

namespace photometertest {

// Each int is cut to one char, so values are meant to be 0..255; bytes({0xa5, 0x70}) is two bytes.
inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// "a5 70 80 ..." of any byte sequence.
template <class Bytes>
std::string hexBytes(const Bytes& data) {
    std::string out;
    for (auto b : data) {
        char text[4];
        // Going through uint8_t first keeps a negative char such as '\xa5' from printing as
        // ffffffa5; the buffer holds two digits and the terminator.
        std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(static_cast<std::uint8_t>(b)));
        if (!out.empty()) out += ' ';
        out += text;
    }
    return out;
}

// Little-endian: put16(p, 0x1234) stores 0x34, then 0x12.
inline void put16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

inline void put32(std::uint8_t* p, std::int32_t value) {
    // Converting to unsigned first makes the shifts well defined for negatives; -1 gives four 0xff
    // bytes.
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

// A measurement frame (52 bytes) with a good CRC unless `badCrc`.
struct MeasurementFrame {
    std::int32_t timestamp = 1000;
    std::uint8_t range = 0;
    std::uint8_t average = 4;
    std::uint8_t overflow = 0;
    std::uint8_t auxiliary = 0;
    std::int32_t reading = 12344;  // thousandths of the unit
    std::int32_t raw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint16_t busy = 0;
    std::uint8_t typeHigh = 0;
    bool badCrc = false;

    std::array<std::uint8_t, corvane::measurementFrameSize> data() const {
        std::array<std::uint8_t, corvane::measurementFrameSize> f{};
        f[0] = corvane::frameMagic0;
        f[1] = corvane::frameMagic1;
        // f[2] stays zero from f{}, so the low byte of the type is always 0 here.
        f[3] = typeHigh;
        put32(&f[4], timestamp);
        f[8] = range;
        f[9] = average;
        f[10] = overflow;
        f[11] = auxiliary;
        put32(&f[12], reading);
        for (int i = 0; i < 8; ++i) put32(&f[16 + 4 * i], raw[i]);
        put16(&f[48], busy);
        // The CRC covers the 48 bytes from offset 2 (type through busy) and fills the last two
        // bytes; with badCrc, the XOR with a nonzero mask makes it mismatch.
        put16(&f[50], corvane::crc16(48, &f[2]) ^ (badCrc ? 0x5A5A : 0));
        return f;
    }
    std::string bytes() const {
        const auto f = data();
        return std::string(reinterpret_cast<const char*>(f.data()), f.size());
    }
};

// A page frame (14 bytes) for `page` (type 0x80 + page).
inline std::string pageFrame(int page, const std::array<std::uint8_t, 8>& pageData, bool badCrc = false) {
    std::array<std::uint8_t, corvane::shortFrameSize> f{};
    f[0] = corvane::frameMagic0;
    f[1] = corvane::frameMagic1;
    // Page 3 gives type 0x83, stored as 83 00.
    put16(&f[2], 0x80u + static_cast<unsigned>(page));
    for (int i = 0; i < 8; ++i) f[4 + i] = pageData[i];
    // Checks ten bytes from offset 2: the type and the eight data bytes.
    put16(&f[12], corvane::crc16(10, &f[2]) ^ (badCrc ? 0x5A5A : 0));
    return std::string(reinterpret_cast<const char*>(f.data()), f.size());
}

template <std::size_t N>
std::string toString(const std::array<std::uint8_t, N>& frame) {
    return std::string(reinterpret_cast<const char*>(frame.data()), frame.size());
}

}  // namespace photometertest
