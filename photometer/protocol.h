#pragma once
// The photometer's framed serial protocol. Every frame starts with the magic
// A5 70 and a 16-bit little-endian type and ends with a CRC-16/XMODEM over the
// bytes from the type up to the CRC, stored little-endian. The meter sends
// measurement frames (52 bytes, type 0) and EEPROM page frames (14 bytes,
// type 0x80 + page); the library sends configuration (type 0), page request
// (0x80 + page) and page write (0xC0 + page) frames of 14 bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "include/oxphotometer.h"
#include "photometer/trace.h"

namespace corvane {

constexpr std::uint8_t frameMagic0 = 0xA5;
constexpr std::uint8_t frameMagic1 = 0x70;
constexpr std::size_t shortFrameSize = 14;
constexpr std::size_t measurementFrameSize = 52;
constexpr int eepromPages = 64;
constexpr std::size_t pageSize = 8;

// CRC-16/XMODEM (polynomial 0x1021, start 0, no reflection, no final XOR).
std::uint16_t crc16(std::size_t length, const std::uint8_t* data);

// The reading rounded to the resolution of its range code: 0.01 for codes 0
// and 10, 0.1 for 1 and 11, ... 1000 for 5 and 15. Other codes have no
// resolution and leave the value as it is.
double roundByRange(double value, unsigned range);

using Frame = std::array<std::uint8_t, shortFrameSize>;

// Outgoing frames; only the low bytes of mode and avg are sent.
Frame configurationFrame(int mode, unsigned avg);
Frame pageRequestFrame(int page);
Frame pageWriteFrame(int page, const std::uint8_t* pageData);

// The received bytes not yet decoded. Unbounded, as the meter's stream is;
// space is reused once the bytes before it have been consumed.
class InputBuffer {
public:
    // Room for `n` more bytes at the end; commit() what was written there.
    std::uint8_t* prepare(std::size_t n);
    void commit(std::size_t n) { end_ += n; }
    void append(const std::uint8_t* data, std::size_t n);
    void append(const std::string& bytes) { append(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); }

    std::size_t size() const { return end_ - head_; }
    const std::uint8_t* data() const { return bytes_.data() + head_; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[head_ + i]; }
    void consume(std::size_t n);
    void clear() { head_ = end_ = 0; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t head_ = 0;
    std::size_t end_ = 0;
};

enum class SyncResult { pageFrame, measurementFrame, needMore };

// Finds the next frame at the front of `input`. Bytes before a frame are
// dropped one by one, each with a "Consume <byte>" line on `diagnostics`; a
// header whose type byte is neither 0 nor 0x80 and above is dropped whole
// with a "Wrong Magic" line. A complete frame stays in the buffer.
SyncResult syncFrame(InputBuffer& input, std::ostream& diagnostics);

// A measurement frame's contents as the record the caller gets; the name of
// the meter gives deviceSerial (at most OXPM_SERIAL_SIZE - 1 characters, so
// it always ends in a NUL) and the unit. No CRC check.
void decodeMeasurement(const std::uint8_t* frame, const std::string& meterName, Measurement& record);

// What one decoded frame gave.
struct FrameEvent {
    enum class Kind { measurement, measurementCrcError, page, pageCrcError };
    Kind kind = Kind::measurement;
    Measurement record{};  // measurement
    int page = 0;          // page: the type minus 0x80 (may lie outside 0..63)
    std::array<std::uint8_t, pageSize> data{};
};

// Turns the received bytes into frames: scanning, CRC check, decoding. A CRC
// mismatch gives the trace record "CRC <received> a wyliczone <computed>".
class FrameDecoder {
public:
    FrameDecoder(std::string meterName, std::ostream& diagnostics, TraceSink traceSink = trace);

    // Decodes and removes the next complete frame of `input`; false when more
    // bytes are needed.
    bool next(InputBuffer& input, FrameEvent& event);

private:
    std::string meterName_;
    std::ostream& diagnostics_;
    TraceSink trace_;
};

}  // namespace corvane
