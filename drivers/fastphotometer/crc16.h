#pragma once

#include <boost/crc.hpp>
#include <cstddef>
#include <cstdint>

// CRC-16/CCITT-FALSE: polynomial 0x1021, start 0xFFFF, MSB first, no
// reflection, no final XOR. Guards every photometer frame and the
// calibration image; the check value of "123456789" is 0x29B1.
class Crc16Ccitt {
public:
    void update(std::uint8_t byte) { crc_.process_byte(byte); }
    void update(const std::uint8_t* data, std::size_t length) { crc_.process_bytes(data, length); }
    std::uint16_t value() const { return crc_.checksum(); }
    void reset() { crc_.reset(); }

    // One-shot form; always starts from 0xFFFF.
    static std::uint16_t compute(const std::uint8_t* data, std::size_t length) {
        Crc16Ccitt crc;
        crc.update(data, length);
        return crc.value();
    }

private:
    // Boost's table-driven byte-wise implementation of exactly this variant.
    boost::crc_optimal<16, 0x1021, 0xFFFF, 0, false, false> crc_;
};
