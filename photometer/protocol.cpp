/*
 * Builds the frames the library sends and takes apart the ones it receives. frame() assembles an
 * outgoing frame from magic, type, payload and CRC. Received bytes collect in an InputBuffer;
 * syncFrame() drops bytes until a complete frame sits at its front, and FrameDecoder::next()
 * checks that frame's CRC, decodes it into a FrameEvent and consumes it. roundByRange() and the
 * little-endian readers serve decodeMeasurement().
 */
#include "photometer/protocol.h"

#include <boost/crc.hpp>
#include <cmath>
#include <cstring>
#include <ostream>
#include <sstream>

namespace corvane {

std::uint16_t crc16(std::size_t length, const std::uint8_t* data) {
    // Spelled out: Boost's crc_xmodem_type is a reflected variant.
    boost::crc_optimal<16, 0x1021, 0, 0, false, false> crc;
    crc.process_bytes(data, length);
    return static_cast<std::uint16_t>(crc.checksum());
}

double roundByRange(double value, unsigned range) {
    double k;
    switch (range) {
        case 0:
        case 10:
            k = 100;
            break;
        case 1:
        case 11:
            k = 10;
            break;
        case 2:
        case 12:
            k = 1;
            break;
        case 3:
        case 13:
            k = 0.1;
            break;
        case 4:
        case 14:
            k = 0.01;
            break;
        case 5:
        case 15:
            k = 0.001;
            break;
        default:
            return value;  // no resolution known for this code
    }
    // Rounds half up to a multiple of 1/k: with range 1, k is 10, so 12.345 becomes floor(123.45 +
    // 0.5) / 10 = 12.3.
    return std::floor(k * value + 0.5) / k;
}

namespace {

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::int32_t le32(const std::uint8_t* p) {
    // The bytes are joined in an unsigned value so the top byte never shifts into the sign bit of
    // an int; only the final cast reads the result as signed.
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(u);
}

Frame frame(unsigned type, const std::uint8_t* payload) {
    Frame f{};
    f[0] = frameMagic0;
    f[1] = frameMagic1;
    f[2] = static_cast<std::uint8_t>(type & 0xFF);
    f[3] = static_cast<std::uint8_t>((type >> 8) & 0xFF);
    // Without a payload, bytes 4 to 11 stay zero from the value-initialised frame.
    if (payload) std::memcpy(f.data() + 4, payload, pageSize);
    // The CRC covers the ten bytes from the type at offset 2 to the end of the payload at offset
    // 11, and goes little-endian into the last two bytes.
    const std::uint16_t crc = crc16(shortFrameSize - 4, f.data() + 2);
    f[12] = static_cast<std::uint8_t>(crc & 0xFF);
    f[13] = static_cast<std::uint8_t>(crc >> 8);
    return f;
}

std::string hex(unsigned value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

}  // namespace

Frame configurationFrame(int mode, unsigned avg) {
    // Mode goes into payload byte 0 and avg into byte 1; the other six payload bytes are
    // zero-initialised.
    const std::uint8_t payload[pageSize] = {static_cast<std::uint8_t>(mode & 0xFF),
                                            static_cast<std::uint8_t>(avg & 0xFF)};
    return frame(0, payload);
}

Frame pageRequestFrame(int page) {
    return frame(0x80u + static_cast<unsigned>(page), nullptr);
}

Frame pageWriteFrame(int page, const std::uint8_t* pageData) {
    return frame(0xC0u + static_cast<unsigned>(page), pageData);
}

std::uint8_t* InputBuffer::prepare(std::size_t n) {
    if (head_ > 0) {
        // Move the undecoded tail (less than a frame, usually) to the front.
        std::memmove(bytes_.data(), bytes_.data() + head_, end_ - head_);
        end_ -= head_;
        head_ = 0;
    }
    // Grows only when the tail plus n does not fit; a resize may move the storage, so the returned
    // pointer is good only until the next prepare().
    if (bytes_.size() < end_ + n) bytes_.resize(end_ + n);
    return bytes_.data() + end_;
}

void InputBuffer::append(const std::uint8_t* data, std::size_t n) {
    std::uint8_t* to = prepare(n);
    if (n) std::memcpy(to, data, n);
    commit(n);
}

void InputBuffer::consume(std::size_t n) {
    // Consuming more than is held just empties the buffer; once empty, both offsets return to 0,
    // so the next prepare() has nothing to move.
    head_ += std::min(n, size());
    if (head_ == end_) head_ = end_ = 0;
}

SyncResult syncFrame(InputBuffer& input, std::ostream& diagnostics) {
    for (;;) {
        // Three bytes are enough to check the magic and the low type byte at offset 2; the type's
        // high byte is not examined here.
        if (input.size() < 3) return SyncResult::needMore;
        if (input[0] == frameMagic0 && input[1] == frameMagic1) {
            const std::uint8_t type = input[2];
            if (type >= 0x80) return input.size() >= shortFrameSize ? SyncResult::pageFrame : SyncResult::needMore;
            if (type == 0)
                return input.size() >= measurementFrameSize ? SyncResult::measurementFrame : SyncResult::needMore;
            diagnostics << "Wrong Magic" << std::endl;
            // A header with type byte 0x05, say, is dropped whole, magic included, and the scan
            // resumes at the byte after it.
            input.consume(3);
            continue;
        }
        // The byte as a signed char widened to int: 0xA5 prints as ffffffa5.
        diagnostics << "Consume " << std::hex << static_cast<int>(static_cast<std::int8_t>(input[0])) << std::dec
                    << std::endl;
        input.consume(1);
    }
}

void decodeMeasurement(const std::uint8_t* f, const std::string& meterName, Measurement& record) {
    // Starting from a zeroed record leaves deviceSerial and unit zero beyond the bytes copied
    // below, since neither copy writes a NUL.
    record = Measurement{};
    const unsigned range = f[8];
    record.timestamp = le32(f + 4);
    record.range = static_cast<int>(range);
    record.average = f[9];
    record.overflow = f[10];
    record.auxiliary = (range == 0 || range == 10) ? 0 : f[11];
    // A raw value of 123456 in range 1 gives 123.456, rounded to 123.5.
    record.illuminance = roundByRange(le32(f + 12) / 1000.0, range);
    for (int i = 0; i < 8; ++i) record.raw[i] = le32(f + 16 + 4 * i);
    record.busy = le16(f + 48);
    // One byte is always left for the NUL, however long the name.
    std::memcpy(record.deviceSerial, meterName.data(), std::min(meterName.size(), sizeof record.deviceSerial - 1));
    const char* unit = meterName.find("R482") != std::string::npos ? "cd/m2" : "lx";
    std::memcpy(record.unit, unit, std::strlen(unit));
}

FrameDecoder::FrameDecoder(std::string meterName, std::ostream& diagnostics, TraceSink traceSink)
    : meterName_(std::move(meterName)), diagnostics_(diagnostics), trace_(std::move(traceSink)) {}

bool FrameDecoder::next(InputBuffer& input, FrameEvent& event) {
    const SyncResult found = syncFrame(input, diagnostics_);
    if (found == SyncResult::needMore) return false;
    const bool measurement = found == SyncResult::measurementFrame;
    const std::size_t size = measurement ? measurementFrameSize : shortFrameSize;
    const std::uint8_t* f = input.data();
    const std::uint16_t received = le16(f + size - 2);
    const std::uint16_t computed = crc16(size - 4, f + 2);
    // A frame with a bad CRC is still consumed whole below, so scanning resumes after it rather
    // than inside it.
    if (received != computed) {
        if (trace_) trace_("CRC " + hex(received) + " a wyliczone " + hex(computed));
        event.kind = measurement ? FrameEvent::Kind::measurementCrcError : FrameEvent::Kind::pageCrcError;
    } else if (measurement) {
        event.kind = FrameEvent::Kind::measurement;
        decodeMeasurement(f, meterName_, event.record);
    } else {
        event.kind = FrameEvent::Kind::page;
        // The full 16-bit type is used here, so type bytes 80 01 would give page 256.
        event.page = static_cast<int>(le16(f + 2)) - 0x80;
        std::memcpy(event.data.data(), f + 4, pageSize);
    }
    input.consume(size);
    return true;
}

}  // namespace corvane
