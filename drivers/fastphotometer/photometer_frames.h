#pragma once

// Frames of the fast photometer's binary protocol. Every frame starts with
// 55 CC, carries a type or code byte and ends with a CRC-16/CCITT-FALSE, high
// byte first. Pure value types: nothing here does I/O.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using ByteList = std::vector<std::uint8_t>;

// Frame type numbers as returned by PhotometerCommandData::type().
enum FrameType : int {
    FrameUnknown = 0,
    FrameRequest1 = 1,
    FrameRequest2 = 2,
    FrameResponse1 = 3,
    FrameResponse2 = 4,
    FrameResponse3 = 5,
};

// Error codes of a frame; FrameUnknownType is only reported by FrameDecoder.
enum FrameError : int {
    FrameOk = 0,
    FrameWrongSize = 1,
    FrameCrcMismatch = 2,
    FrameUnknownType = 3,
};

// Request command numbers; requestCode() maps them to the code byte sent.
namespace PhotometerRequest {
enum Command : int {
    Stop = 0,
    Start1kHz = 1,
    Start10kHz = 2,
    Start100kHz = 3,
    Start125kHz = 4,
    WriteFlash = 5,
    ReadFlash = 6,
};
}

constexpr std::uint8_t kFrameStart0 = 0x55;
constexpr std::uint8_t kFrameStart1 = 0xCC;
constexpr std::size_t kFlashBankSize = 4096;
constexpr std::size_t kRequest1Size = 7;
constexpr std::size_t kRequest2Size = 5 + kFlashBankSize + 2;
constexpr std::size_t kResponse1Size = 13;
constexpr std::size_t kResponse2Size = 234;
constexpr std::size_t kResponse3Size = 5 + kFlashBankSize + 2;
constexpr std::size_t kResponse2SampleCount = 100;

using FlashBank = std::array<std::uint8_t, kFlashBankSize>;

// ---- helpers over lists of bytes ------------------------------------------

void appendFrameStart(ByteList& bytes);
// Appends the CRC of the whole list, high byte first (an empty list gets 00 00).
void appendCrc(ByteList& bytes);
// CRC of bytes[offset ..]; length 0 or past the end means up to the end; an
// offset at or beyond the end gives 0.
std::uint16_t crcOfRange(const ByteList& bytes, std::size_t offset, std::size_t length);
// Code byte of a request command; unknown commands send 0x00 (Stop).
std::uint8_t requestCode(int command);
std::string frameTypeName(int type);
std::string formatHexDump(const ByteList& bytes);

// ---- frame classes ---------------------------------------------------------

class PhotometerCommandData {
public:
    virtual ~PhotometerCommandData() = default;

    virtual int type() const = 0;
    // Copies every field (error code included) into a frame of the same type;
    // false and nothing changed when the types differ.
    virtual bool copyTo(PhotometerCommandData& target) const = 0;
    virtual std::string hexDump() const = 0;
    // Kept free in the frame interface; 0 in every frame.
    virtual int reservedValue() const { return 0; }
    // Only responses decode; never throws for bad bytes.
    virtual bool decode(const ByteList& bytes);
    virtual int errorCode() const { return errorCode_; }
    // Requests build their frame; any other frame is just start mark + CRC.
    virtual ByteList encode() const;
    virtual std::string toString() const;
    virtual std::string toTabString() const;
    // Kept free in the frame interface; empty in every frame.
    virtual ByteList reservedList() const { return {}; }

protected:
    PhotometerCommandData() = default;
    PhotometerCommandData(const PhotometerCommandData&) = default;
    PhotometerCommandData& operator=(const PhotometerCommandData&) = default;

    std::int32_t errorCode_ = FrameOk;
};

class PhotometerCommandDataRequest1 : public PhotometerCommandData {
public:
    static constexpr int kType = FrameRequest1;

    int type() const override { return kType; }
    bool copyTo(PhotometerCommandData& target) const override;
    std::string hexDump() const override;
    ByteList encode() const override;
    std::string toString() const override;

    std::int32_t command = PhotometerRequest::Start100kHz;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
};

// The bytes of a Request1 frame with this command and these parameters.
ByteList encodeRequest1(int command, std::uint8_t p1, std::uint8_t p2);

class PhotometerCommandDataRequest2 : public PhotometerCommandData {
public:
    static constexpr int kType = FrameRequest2;

    int type() const override { return kType; }
    bool copyTo(PhotometerCommandData& target) const override;
    std::string hexDump() const override;
    ByteList encode() const override;
    std::string toString() const override;

    FlashBank data{};
    std::uint8_t code = 0;  // the code byte itself, not a command number
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
};

class PhotometerCommandDataResponse1 : public PhotometerCommandData {
public:
    static constexpr int kType = FrameResponse1;

    int type() const override { return kType; }
    bool copyTo(PhotometerCommandData& target) const override;
    std::string hexDump() const override;
    bool decode(const ByteList& bytes) override;
    std::string toString() const override;
    std::string toTabString() const override;

    // 1000 or 10000 Hz by the rate code; 1.0 for any other code.
    double samplingRate() const;
    double sample() const { return sample_; }
    std::uint16_t frameCounter() const { return frameCounter_; }
    std::uint8_t flags() const { return flags_; }
    std::uint8_t rateCode() const { return rateCode_; }
    double temperature() const { return temperature_; }
    std::uint16_t crc() const { return crc_; }
    const ByteList& bytes() const { return bytes_; }

private:
    ByteList bytes_;
    std::uint8_t rateCode_ = 0;
    std::uint8_t flags_ = 0;
    std::uint16_t frameCounter_ = 0;
    float temperature_ = 0.0f;
    float sample_ = 0.0f;
    std::uint16_t crc_ = 0;
};

class PhotometerCommandDataResponse2 : public PhotometerCommandData {
public:
    static constexpr int kType = FrameResponse2;

    int type() const override { return kType; }
    bool copyTo(PhotometerCommandData& target) const override;
    std::string hexDump() const override;
    bool decode(const ByteList& bytes) override;
    std::string toString() const override;
    std::string toTabString() const override;

    // 100000 or 125000 Hz by the rate code; 1.0 for any other code.
    double samplingRate() const;
    int sampleCount() const { return static_cast<int>(samples_.size()); }
    // Unsigned 18-bit sample; 0 for an index outside 0 .. sampleCount() - 1.
    double sample(int index) const {
        return index >= 0 && static_cast<std::size_t>(index) < samples_.size()
                   ? static_cast<double>(samples_[static_cast<std::size_t>(index)])
                   : 0.0;
    }
    const std::vector<float>& samples() const { return samples_; }
    std::uint16_t frameCounter() const { return frameCounter_; }
    std::uint8_t flags() const { return flags_; }
    std::uint8_t rateCode() const { return rateCode_; }
    double temperature() const { return temperature_; }
    std::uint16_t crc() const { return crc_; }
    const ByteList& bytes() const { return bytes_; }

    // The CRC a Response2 carries: computed over the frame in the sensor's
    // interleaved order, not in byte order. The frame must be 234 bytes.
    static std::uint16_t frameCrc(const std::uint8_t* frame);
    // Sensor temperature of the 14-bit raw value of bytes 5-6.
    static float temperatureFromRaw(std::uint16_t raw14);

private:
    ByteList bytes_;
    std::uint8_t rateCode_ = 0;
    std::uint8_t flags_ = 0;
    std::uint16_t frameCounter_ = 0;
    float temperature_ = 0.0f;
    std::vector<float> samples_;
    std::uint16_t crc_ = 0;
};

class PhotometerCommandDataResponse3 : public PhotometerCommandData {
public:
    static constexpr int kType = FrameResponse3;

    int type() const override { return kType; }
    bool copyTo(PhotometerCommandData& target) const override;
    std::string hexDump() const override;
    bool decode(const ByteList& bytes) override;
    std::string toString() const override;
    std::string toTabString() const override;

    std::uint8_t header2() const { return header2_; }
    std::uint8_t header3() const { return header3_; }
    std::uint8_t header4() const { return header4_; }
    const FlashBank& data() const { return data_; }
    void copyData(FlashBank& destination) const { destination = data_; }
    std::uint16_t crc() const { return crc_; }
    const ByteList& bytes() const { return bytes_; }

private:
    ByteList bytes_;
    std::uint8_t header2_ = 0;
    std::uint8_t header3_ = 0;
    std::uint8_t header4_ = 0;
    FlashBank data_{};
    std::uint16_t crc_ = 0;
};

class PhotometerCommandDataUnknown : public PhotometerCommandData {
public:
    static constexpr int kType = FrameUnknown;

    int type() const override { return kType; }
    bool copyTo(PhotometerCommandData& target) const override;
    std::string hexDump() const override;
    std::string toString() const override;
};

// Holds one frame object made by type and owns it.
class PhotometerCommand {
public:
    // 1..5 make the matching frame; any other number an Unknown frame.
    explicit PhotometerCommand(int type);
    PhotometerCommand(const PhotometerCommand& other);
    PhotometerCommand& operator=(const PhotometerCommand& other);
    PhotometerCommand(PhotometerCommand&& other) noexcept = default;
    PhotometerCommand& operator=(PhotometerCommand&& other) noexcept = default;
    virtual ~PhotometerCommand() = default;

    int type() const { return frame_->type(); }
    bool copyTo(PhotometerCommand& target) const { return frame_->copyTo(*target.frame_); }
    bool decode(const ByteList& bytes) { return frame_->decode(bytes); }
    int errorCode() const { return frame_->errorCode(); }

    PhotometerCommandData& data() { return *frame_; }
    const PhotometerCommandData& data() const { return *frame_; }

    // The held frame as its concrete class, or null when it is another type.
    template <class Frame>
    const Frame* as() const {
        return frame_->type() == Frame::kType ? static_cast<const Frame*>(frame_.get()) : nullptr;
    }
    template <class Frame>
    Frame* as() {
        return frame_->type() == Frame::kType ? static_cast<Frame*>(frame_.get()) : nullptr;
    }

private:
    // Never null, except in a moved-from holder, which may only be destroyed
    // or assigned to.
    std::unique_ptr<PhotometerCommandData> frame_;
};
