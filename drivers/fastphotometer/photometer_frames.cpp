/*
 * Builds and parses the fast photometer's binary frames. A request is encoded from its fields as
 * start mark, code and parameter bytes, then a big-endian CRC. A response decode keeps the
 * received list as is, clears its fields, checks the exact size and then the CRC, and only then
 * reads values, so a rejected frame holds zeros and an error code. Frames copy only into a frame
 * of the same type, through copyFrame. PhotometerCommand builds the concrete frame from a type
 * number and deep-copies it through copyTo, so copies never share a frame object.
 */
#include "photometer_frames.h"

#include <cstring>
#include <locale>
#include <sstream>

#include "crc16.h"

namespace {

// Callers reach this only after an exact-size check, so the list holds at least two bytes.
std::uint16_t readCrc(const ByteList& bytes) {
    const std::size_t n = bytes.size();
    return static_cast<std::uint16_t>((bytes[n - 2] << 8) | bytes[n - 1]);
}

// Covers everything but the two CRC bytes, start mark included, which matches what appendCrc
// covers when encoding; Response2 uses frameCrc instead.
std::uint16_t crcOfBody(const ByteList& bytes) {
    return Crc16Ccitt::compute(bytes.data(), bytes.size() - 2);
}

// Temperatures print with two significant digits in the default notation
// ("23", "1e+02"), independent of the global locale.
std::string formatTemperature(float value) {
    std::ostringstream out;
    // The classic locale keeps '.' as the decimal point, and precision 2 in default notation
    // counts significant digits, so 4.56f prints as "4.6".
    out.imbue(std::locale::classic());
    out.precision(2);
    out << value;
    return out.str();
}

// The type() test stands in for a dynamic_cast, so each type number must belong to exactly one
// class; Frame's copy assignment then copies errorCode_ from the base too.
template <class Frame>
bool copyFrame(const Frame& source, PhotometerCommandData& target) {
    if (target.type() != source.type()) return false;
    static_cast<Frame&>(target) = source;
    return true;
}

// Example: "Response1 : Frame counter = 7 , Packet size = 13 , Sensor temp = 23".
std::string responseText(const char* name, std::uint16_t counter, std::size_t size, float temperature) {
    std::string text = name;
    text += " : Frame counter = ";
    text += std::to_string(counter);
    text += " , Packet size = ";
    text += std::to_string(size);
    text += " , Sensor temp = ";
    text += formatTemperature(temperature);
    return text;
}

// Every line after the first starts with " , "; the caller picks the temperature label, so
// Response1 and Response2 print different labels.
std::string responseTabText(const char* name, std::uint16_t counter, std::size_t size, const char* temperatureLabel,
                            float temperature) {
    std::string text = name;
    text += "\tFrame counter\t";
    text += std::to_string(counter);
    text += "\n , Packet size\t";
    text += std::to_string(size);
    text += "\n , ";
    text += temperatureLabel;
    text += "\t";
    text += formatTemperature(temperature);
    text += "\n";
    return text;
}

}  // namespace

// ---- helpers ----------------------------------------------------------------

void appendFrameStart(ByteList& bytes) {
    bytes.push_back(kFrameStart0);
    bytes.push_back(kFrameStart1);
}

void appendCrc(ByteList& bytes) {
    if (bytes.empty()) {
        bytes.push_back(0x00);
        bytes.push_back(0x00);
        return;
    }
    // The CRC covers the start mark as well, so the decode side's crcOfBody checks exactly these
    // bytes.
    const std::uint16_t crc = Crc16Ccitt::compute(bytes.data(), bytes.size());
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
}

std::uint16_t crcOfRange(const ByteList& bytes, std::size_t offset, std::size_t length) {
    if (offset >= bytes.size()) return 0;
    const std::size_t available = bytes.size() - offset;
    // Example: a 10-byte list with offset 4 and length 20 clamps the length to 6.
    if (length == 0 || length > available) length = available;
    return Crc16Ccitt::compute(bytes.data() + offset, length);
}

std::uint8_t requestCode(int command) {
    switch (command) {
        case PhotometerRequest::Stop:
            return 0x00;
        case PhotometerRequest::Start1kHz:
            return 0x01;
        case PhotometerRequest::Start10kHz:
            return 0x02;
        case PhotometerRequest::Start100kHz:
            return 0x03;
        case PhotometerRequest::Start125kHz:
            return 0x04;
        // From here on the code byte no longer equals the command number: 5 sends 0x09 and 6 sends
        // 0x0A.
        case PhotometerRequest::WriteFlash:
            return 0x09;
        case PhotometerRequest::ReadFlash:
            return 0x0A;
        default:
            return 0x00;
    }
}

std::string frameTypeName(int type) {
    switch (type) {
        case FrameRequest1:
            return "Request1";
        case FrameRequest2:
            return "Request2";
        case FrameResponse1:
            return "Response1";
        case FrameResponse2:
            return "Response2";
        case FrameResponse3:
            return "Response3";
        default:
            return "UNKNOWN";
    }
}

// A header row of column numbers 00 to 15 comes first; each row of 16 bytes then starts with its
// decimal offset, zero-padded to five digits, and lists the bytes as 0xHH. For 17 bytes the second
// row reads "00016 0x..". No separator follows the last byte, and an empty list gives only the
// header line. The reserve is a size estimate only.
std::string formatHexDump(const ByteList& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(7 + 16 * 5 + 1 + bytes.size() * 5 + (bytes.size() / 16 + 1) * 6);
    text.append(7, ' ');
    for (int column = 0; column < 16; ++column) {
        text += static_cast<char>('0' + column / 10);
        text += static_cast<char>('0' + column % 10);
        text.append(3, ' ');
    }
    text += '\n';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) {
            std::string offset = std::to_string(i);
            if (offset.size() < 5) text.append(5 - offset.size(), '0');
            text += offset;
            text += ' ';
        }
        text += "0x";
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
        if (i + 1 == bytes.size()) break;
        text += (i % 16 == 15) ? '\n' : ' ';
    }
    return text;
}

// ---- base --------------------------------------------------------------------

bool PhotometerCommandData::decode(const ByteList&) {
    return false;
}

ByteList PhotometerCommandData::encode() const {
    ByteList bytes;
    appendFrameStart(bytes);
    appendCrc(bytes);
    return bytes;
}

std::string PhotometerCommandData::toString() const {
    return "Command : " + frameTypeName(type());
}

std::string PhotometerCommandData::toTabString() const {
    return "Command\t" + frameTypeName(type()) + "\n";
}

// ---- Request1 ------------------------------------------------------------------

bool PhotometerCommandDataRequest1::copyTo(PhotometerCommandData& target) const {
    return copyFrame(*this, target);
}

std::string PhotometerCommandDataRequest1::hexDump() const {
    return formatHexDump(encode());
}

// Seven bytes result (kRequest1Size): 55 CC, code, p1, p2, CRC high, CRC low. Example: Start10kHz
// with p1 = p2 = 0 gives 55 CC 02 00 00 and then the CRC.
ByteList PhotometerCommandDataRequest1::encode() const {
    ByteList bytes;
    bytes.reserve(kRequest1Size);
    appendFrameStart(bytes);
    bytes.push_back(requestCode(command));
    bytes.push_back(p1);
    bytes.push_back(p2);
    appendCrc(bytes);
    return bytes;
}

std::string PhotometerCommandDataRequest1::toString() const {
    return "Request1 : ";
}

// An unknown command number still encodes, as code 0x00.
ByteList encodeRequest1(int command, std::uint8_t p1, std::uint8_t p2) {
    PhotometerCommandDataRequest1 request;
    request.command = command;
    request.p1 = p1;
    request.p2 = p2;
    return request.encode();
}

// ---- Request2 ------------------------------------------------------------------

bool PhotometerCommandDataRequest2::copyTo(PhotometerCommandData& target) const {
    return copyFrame(*this, target);
}

std::string PhotometerCommandDataRequest2::hexDump() const {
    return formatHexDump(encode());
}

// 4103 bytes result (kRequest2Size): 55 CC, code, p1, p2, the 4096 bank bytes, then the CRC. The
// code byte goes out raw, without requestCode.
ByteList PhotometerCommandDataRequest2::encode() const {
    ByteList bytes;
    bytes.reserve(kRequest2Size);
    appendFrameStart(bytes);
    bytes.push_back(code);
    bytes.push_back(p1);
    bytes.push_back(p2);
    bytes.insert(bytes.end(), data.begin(), data.end());
    appendCrc(bytes);
    return bytes;
}

std::string PhotometerCommandDataRequest2::toString() const {
    return "Request2 : ";
}

// ---- Response1 -----------------------------------------------------------------

bool PhotometerCommandDataResponse1::copyTo(PhotometerCommandData& target) const {
    return copyFrame(*this, target);
}

std::string PhotometerCommandDataResponse1::hexDump() const {
    return formatHexDump(bytes_);
}

// Layout, 13 bytes: 0-1 start, 2 rate code (high nibble) and flags (low nibble), 3-4 big-endian
// counter, 5-6 temperature, 7-10 sample, 11-12 CRC. The header fields and crc_ are set before the
// CRC check, so they stay filled on a mismatch, while temperature and sample stay zero.
bool PhotometerCommandDataResponse1::decode(const ByteList& bytes) {
    bytes_ = bytes;
    rateCode_ = 0;
    flags_ = 0;
    frameCounter_ = 0;
    temperature_ = 0.0f;
    sample_ = 0.0f;
    crc_ = 0;
    if (bytes_.size() != kResponse1Size) {
        errorCode_ = FrameWrongSize;
        return false;
    }
    rateCode_ = static_cast<std::uint8_t>(bytes_[2] >> 4);
    flags_ = static_cast<std::uint8_t>(bytes_[2] & 0x0F);
    frameCounter_ = static_cast<std::uint16_t>((bytes_[3] << 8) | bytes_[4]);
    crc_ = readCrc(bytes_);
    if (crcOfBody(bytes_) != crc_) {
        errorCode_ = FrameCrcMismatch;
        return false;
    }
    // Whole degrees are signed; the hundredths carry the sign of the whole part.
    const int whole = static_cast<std::int8_t>(bytes_[5]);
    const float hundredths = static_cast<float>(bytes_[6]) / 100.0f;
    // Example: 0xFB and 25 give -5 - 0.25 = -5.25; 0x17 and 50 give 23.5; a whole part of 0 always
    // comes out positive.
    temperature_ = whole >= 0 ? static_cast<float>(whole) + hundredths : static_cast<float>(whole) - hundredths;
    // The sample is the one little-endian field of the protocol.
    const std::uint32_t bits = static_cast<std::uint32_t>(bytes_[7]) | static_cast<std::uint32_t>(bytes_[8]) << 8 |
                               static_cast<std::uint32_t>(bytes_[9]) << 16 |
                               static_cast<std::uint32_t>(bytes_[10]) << 24;
    // Bytes 00 00 80 3F assemble to 0x3F800000, whose bit pattern copied into the float reads as
    // 1.0.
    std::memcpy(&sample_, &bits, sizeof sample_);
    errorCode_ = FrameOk;
    return true;
}

double PhotometerCommandDataResponse1::samplingRate() const {
    switch (rateCode_) {
        case 1:
            return 1000.0;
        case 2:
            return 10000.0;
        default:
            return 1.0;
    }
}

std::string PhotometerCommandDataResponse1::toString() const {
    return responseText("Response1", frameCounter_, bytes_.size(), temperature_);
}

std::string PhotometerCommandDataResponse1::toTabString() const {
    return responseTabText("Response1", frameCounter_, bytes_.size(), "Sensor temp", temperature_);
}

// ---- Response2 -----------------------------------------------------------------

bool PhotometerCommandDataResponse2::copyTo(PhotometerCommandData& target) const {
    return copyFrame(*this, target);
}

std::string PhotometerCommandDataResponse2::hexDump() const {
    return formatHexDump(bytes_);
}

std::uint16_t PhotometerCommandDataResponse2::frameCrc(const std::uint8_t* frame) {
    // Start mark, then each group of four samples followed by its extension
    // byte, then the header bytes 2-6.
    Crc16Ccitt crc;
    crc.update(frame, 2);
    // Layout, 234 bytes: 7-206 hold 100 big-endian sample words, 207-231 hold 25 extension bytes,
    // and 232-233 hold the CRC. Group 0 feeds bytes 7-14 and then byte 207; group 24 feeds bytes
    // 199-206 and then byte 231.
    for (std::size_t group = 0; group < kResponse2SampleCount / 4; ++group) {
        crc.update(frame + 7 + 8 * group, 8);
        crc.update(frame[207 + group]);
    }
    crc.update(frame + 2, 5);
    return crc.value();
}

float PhotometerCommandDataResponse2::temperatureFromRaw(std::uint16_t raw14) {
    // Sensor polynomial, evaluated in single precision like the firmware.
    const float x = static_cast<float>(raw14) * 1200.0f / 16384.0f;
    return 204.857f - (1.0642e-9f * x * x * x + 5.759725e-6f * x * x + 0.1789883f * x);
}

// Same order as Response1: reset, then the size check, then the CRC check, with frameCrc in place
// of a plain CRC over the body.
bool PhotometerCommandDataResponse2::decode(const ByteList& bytes) {
    bytes_ = bytes;
    rateCode_ = 0;
    flags_ = 0;
    frameCounter_ = 0;
    temperature_ = 0.0f;
    samples_.clear();
    crc_ = 0;
    if (bytes_.size() != kResponse2Size) {
        errorCode_ = FrameWrongSize;
        return false;
    }
    const std::uint8_t* frame = bytes_.data();
    rateCode_ = static_cast<std::uint8_t>(frame[2] >> 4);
    flags_ = static_cast<std::uint8_t>(frame[2] & 0x0F);
    frameCounter_ = static_cast<std::uint16_t>((frame[3] << 8) | frame[4]);
    crc_ = readCrc(bytes_);
    if (frameCrc(frame) != crc_) {
        errorCode_ = FrameCrcMismatch;
        return false;
    }
    // The two low bits of byte 5 are not part of the temperature.
    const auto raw14 = static_cast<std::uint16_t>(((frame[5] >> 2) << 8) | frame[6]);
    temperature_ = temperatureFromRaw(raw14);
    samples_.resize(kResponse2SampleCount);
    for (std::size_t i = 0; i < kResponse2SampleCount; ++i) {
        const std::uint32_t word = static_cast<std::uint32_t>(frame[7 + 2 * i]) << 8 | frame[8 + 2 * i];
        // Each extension byte holds two bits for each of four samples, the first sample in the top
        // bits. Sample 5 takes bits 5-4 of byte 208. The 18-bit result, 0..262143, fits exactly in
        // a float.
        const std::uint32_t extension = (frame[207 + i / 4] >> (6 - 2 * (i % 4))) & 3u;
        samples_[i] = static_cast<float>(word << 2 | extension);
    }
    errorCode_ = FrameOk;
    return true;
}

double PhotometerCommandDataResponse2::samplingRate() const {
    switch (rateCode_) {
        case 3:
            return 100000.0;
        case 4:
            return 125000.0;
        default:
            return 1.0;
    }
}

std::string PhotometerCommandDataResponse2::toString() const {
    return responseText("Response2", frameCounter_, bytes_.size(), temperature_);
}

std::string PhotometerCommandDataResponse2::toTabString() const {
    return responseTabText("Response2", frameCounter_, bytes_.size(), "SensorT", temperature_);
}

// ---- Response3 -----------------------------------------------------------------

bool PhotometerCommandDataResponse3::copyTo(PhotometerCommandData& target) const {
    return copyFrame(*this, target);
}

std::string PhotometerCommandDataResponse3::hexDump() const {
    return formatHexDump(bytes_);
}

// Layout, 4103 bytes: 0-1 start, 2-4 header bytes kept raw, 5-4100 the flash bank, 4101-4102 CRC.
// The bank is copied only after the CRC passes, so a rejected frame leaves it zeroed.
bool PhotometerCommandDataResponse3::decode(const ByteList& bytes) {
    bytes_ = bytes;
    header2_ = 0;
    header3_ = 0;
    header4_ = 0;
    data_.fill(0);
    crc_ = 0;
    if (bytes_.size() != kResponse3Size) {
        errorCode_ = FrameWrongSize;
        return false;
    }
    header2_ = bytes_[2];
    header3_ = bytes_[3];
    header4_ = bytes_[4];
    crc_ = readCrc(bytes_);
    if (crcOfBody(bytes_) != crc_) {
        errorCode_ = FrameCrcMismatch;
        return false;
    }
    std::memcpy(data_.data(), bytes_.data() + 5, kFlashBankSize);
    errorCode_ = FrameOk;
    return true;
}

std::string PhotometerCommandDataResponse3::toString() const {
    return "Response3 : ";
}

std::string PhotometerCommandDataResponse3::toTabString() const {
    return "Response3\t";
}

// ---- Unknown -------------------------------------------------------------------

bool PhotometerCommandDataUnknown::copyTo(PhotometerCommandData& target) const {
    // Unknown frames hold nothing but their error code.
    return copyFrame(*this, target);
}

// Dumps the base encode, start mark plus CRC, because an Unknown frame keeps no received bytes.
std::string PhotometerCommandDataUnknown::hexDump() const {
    return formatHexDump(encode());
}

std::string PhotometerCommandDataUnknown::toString() const {
    return "Unknown command : ";
}

// ---- holder ----------------------------------------------------------------------

namespace {

// Type 0 and any out-of-range number both yield an Unknown frame.
std::unique_ptr<PhotometerCommandData> makeFrame(int type) {
    switch (type) {
        case FrameRequest1:
            return std::make_unique<PhotometerCommandDataRequest1>();
        case FrameRequest2:
            return std::make_unique<PhotometerCommandDataRequest2>();
        case FrameResponse1:
            return std::make_unique<PhotometerCommandDataResponse1>();
        case FrameResponse2:
            return std::make_unique<PhotometerCommandDataResponse2>();
        case FrameResponse3:
            return std::make_unique<PhotometerCommandDataResponse3>();
        default:
            return std::make_unique<PhotometerCommandDataUnknown>();
    }
}

}  // namespace

PhotometerCommand::PhotometerCommand(int type) : frame_(makeFrame(type)) {}

PhotometerCommand::PhotometerCommand(const PhotometerCommand& other) : frame_(makeFrame(other.type())) {
    // The new frame has the same type, so this copyTo always succeeds and the copy shares nothing
    // with other.
    other.frame_->copyTo(*frame_);
}

PhotometerCommand& PhotometerCommand::operator=(const PhotometerCommand& other) {
    if (this != &other) {
        // The new frame is built and filled before it replaces frame_, so if allocation throws,
        // this holder keeps its old frame. Assigning from another type also changes this holder's
        // frame type.
        auto frame = makeFrame(other.type());
        other.frame_->copyTo(*frame);
        frame_ = std::move(frame);
    }
    return *this;
}
