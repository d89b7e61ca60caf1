// The photometer's frames on a byte buffer, without a port: CRC, outgoing
// frames, the scanner's handling of garbage and partial frames, decoding and
// rounding.
#include "photometer/protocol.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/photometer/meter_frames.h"

using namespace corvane;
using photometertest::bytes;
using photometertest::hexBytes;
using photometertest::MeasurementFrame;

namespace {

// Gathers what one decoding pass produces: the text the decoder writes to its diagnostics stream,
// the lines handed to its trace callback, and the events it returns, in order.
struct Decoded {
    std::ostringstream diagnostics;
    std::vector<std::string> traces;
    std::vector<FrameEvent> events;
};

// Decodes every complete frame of `input` (the buffer keeps what is left).
void decodeAll(InputBuffer& input, Decoded& out, const std::string& meterName = "FT1234") {
    // A new decoder is built for each call, so no decoder state carries from one decodeAll to the
    // next; only `input` keeps what was not consumed. The meter name becomes the record's serial
    // and chooses its unit.
    FrameDecoder decoder(meterName, out.diagnostics, [&](const std::string& line) { out.traces.push_back(line); });
    FrameEvent event;
    while (decoder.next(input, event)) out.events.push_back(event);
}

}  // namespace

TEST(PhotometerCrc, CheckValueAndGoldenFrames) {
    const std::string check = "123456789";
    // Zero bytes give 0, so the CRC starts from 0 and leaves no final mask on an empty input.
    EXPECT_EQ(crc16(check.size(), reinterpret_cast<const std::uint8_t*>(check.data())), 0x31C3);
    EXPECT_EQ(crc16(0, nullptr), 0);

    // Fourteen bytes: header a5 70, two type bytes (0x80 for a page request), eight payload bytes,
    // then the CRC low byte first. The configuration frame has type 0 and carries mode 2 and
    // averaging 4 in payload bytes 4 and 5.
    EXPECT_EQ(hexBytes(pageRequestFrame(0)), "a5 70 80 00 00 00 00 00 00 00 00 00 34 e4");
    EXPECT_EQ(hexBytes(configurationFrame(2, 4)), "a5 70 00 00 02 04 00 00 00 00 00 00 60 4e");
}

TEST(PhotometerFrames, OutgoingFrameLayout) {
    // Only the low bytes of mode and averaging go out.
    const Frame config = configurationFrame(0x10C, 0x1FF);
    EXPECT_EQ(config[4], 0x0C);
    EXPECT_EQ(config[5], 0xFF);
    const Frame request = pageRequestFrame(63);
    // The page number goes into the low type byte: 0x80 | 63 = 0xBF for a request, 0xC0 | 5 = 0xC5
    // for the write below.
    EXPECT_EQ(request[2], 0xBF);
    EXPECT_EQ(request[3], 0x00);
    const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 0xFE};
    const Frame write = pageWriteFrame(5, data);
    EXPECT_EQ(write[2], 0xC5);
    EXPECT_EQ(std::memcmp(write.data() + 4, data, 8), 0);
    for (const Frame& f : {config, request, write}) {
        // The CRC covers the ten bytes after the a5 70 header and is stored little-endian in bytes
        // 12 and 13.
        const std::uint16_t crc = crc16(10, f.data() + 2);
        EXPECT_EQ(f[12], crc & 0xFF);
        EXPECT_EQ(f[13], crc >> 8);
    }
}

TEST(PhotometerRounding, ByRangeCode) {
    struct Case {
        unsigned range;
        double expected;
    };
    // 12.344 of the unit in every range.
    const Case cases[] = {{0, 12.34},  {10, 12.34}, {1, 12.3},    {11, 12.3},   {2, 12}, {12, 12},
                          {3, 10},     {13, 10},    {4, 0},       {14, 0},      {5, 0},  {15, 0},
                          {6, 12.344}, {9, 12.344}, {16, 12.344}, {255, 12.344}};
    // Ranges 10 to 15 round like 0 to 5: two decimals, one, whole units, tens, hundreds,
    // thousands. So 12.344 gives 12.34, 12.3, 12, 10, 0 and 0. Codes 6 to 9 and from 16 up return
    // the value unchanged.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(roundByRange(12.344, c.range), c.expected) << "range " << c.range;
    // At hundreds a half rounds up: 1549.9 gives 1500 and 1550.0 gives 1600.
    EXPECT_DOUBLE_EQ(roundByRange(1549.9, 4), 1500);
    EXPECT_DOUBLE_EQ(roundByRange(1550.0, 4), 1600);
    EXPECT_DOUBLE_EQ(roundByRange(-2.344, 0), -2.34);
}

TEST(PhotometerDecoding, MeasurementFields) {
    MeasurementFrame frame;
    frame.timestamp = -123456;
    frame.range = 3;
    frame.average = 250;
    frame.overflow = 7;
    frame.auxiliary = 0x9C;
    frame.reading = 12344;
    for (int i = 0; i < 8; ++i) frame.raw[i] = (i - 4) * 100000;
    frame.busy = 0xFFFE;
    InputBuffer input;
    input.append(frame.bytes());
    Decoded out;
    decodeAll(input, out, "FT ABC");
    ASSERT_EQ(out.events.size(), 1u);
    const Measurement& m = out.events[0].record;
    EXPECT_EQ(out.events[0].kind, FrameEvent::Kind::measurement);
    // The reading is in thousandths, so 12344 is 12.344, and range 3 rounds that to tens: 10.
    EXPECT_DOUBLE_EQ(m.illuminance, 10);
    EXPECT_EQ(m.range, 3);
    EXPECT_EQ(m.average, 250);
    EXPECT_EQ(m.overflow, 7);
    EXPECT_EQ(m.auxiliary, 0x9C);
    EXPECT_EQ(m.timestamp, -123456);
    // The serial is copied from the name passed to the decoder, here "FT ABC". A name without
    // "R482" leaves the unit at "lx".
    EXPECT_STREQ(m.deviceSerial, "FT ABC");
    EXPECT_EQ(m.busy, 0xFFFE);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m.raw[i], (i - 4) * 100000);
    EXPECT_STREQ(m.unit, "lx");
    // The whole 52-byte frame is consumed and nothing is reported.
    EXPECT_EQ(input.size(), 0u);
    EXPECT_EQ(out.diagnostics.str(), "");
}

TEST(PhotometerDecoding, AuxiliaryIsZeroInRangesZeroAndTen) {
    for (unsigned range : {0u, 10u, 1u, 5u, 11u, 15u}) {
        MeasurementFrame frame;
        frame.range = static_cast<std::uint8_t>(range);
        frame.auxiliary = 0x55;
        Measurement m{};
        decodeMeasurement(frame.data().data(), "X", m);
        // Only ranges 0 and 10 clear the auxiliary byte; 1, 5, 11 and 15 keep the frame's 0x55.
        EXPECT_EQ(m.auxiliary, (range == 0 || range == 10) ? 0 : 0x55) << "range " << range;
    }
}

TEST(PhotometerDecoding, UnitAndSerialFromTheMeterName) {
    const MeasurementFrame frame;
    Measurement m{};
    decodeMeasurement(frame.data().data(), "LUM-R482-7", m);
    EXPECT_STREQ(m.unit, "cd/m2");
    decodeMeasurement(frame.data().data(), "r482", m);  // case matters
    EXPECT_STREQ(m.unit, "lx");
    // After "cd/m2" was written, decoding with "lx" still leaves bytes 2 to 7 of the 8-byte unit
    // field zero, so no trace of the longer unit remains.
    EXPECT_EQ(std::string(m.unit, sizeof m.unit), std::string("lx\0\0\0\0\0\0", 8));

    // The field always ends in a NUL: at most 254 characters of the name.
    for (std::size_t length : {254u, 255u, 300u}) {
        // Filling the record with 0x7F first means a NUL found at index 254 was written by
        // decodeMeasurement, not left over from the zeroed record.
        std::memset(&m, 0x7F, sizeof m);
        decodeMeasurement(frame.data().data(), std::string(length, 'N'), m);
        EXPECT_EQ(std::strlen(m.deviceSerial), 254u);
        EXPECT_EQ(m.deviceSerial[254], '\0');
    }
}

TEST(PhotometerDecoding, RecordOffsetsFollowTheFrame) {
    // Each field of the record taken from its own bytes of the frame.
    MeasurementFrame frame;
    frame.timestamp = 0x01020304;
    frame.reading = 0x0000F000;
    frame.raw[7] = 0x7A7B7C7D;
    frame.busy = 0x0102;
    Measurement m{};
    decodeMeasurement(frame.data().data(), "", m);
    const auto* record = reinterpret_cast<const std::uint8_t*>(&m);
    // Frame bytes 4 to 7 (the timestamp) land at record offset 24.
    EXPECT_EQ(std::memcmp(record + 24, frame.data().data() + 4, 4), 0);
    // The busy word sits in frame bytes 48 and 49, just before the CRC, and lands at record offset
    // 284.
    EXPECT_EQ(std::memcmp(record + 284, frame.data().data() + 48, 2), 0);
    // The raw array starts at record offset 288 with 4 bytes per entry, so raw[7] is at 316; in
    // the frame, raw[7] is bytes 44 to 47.
    EXPECT_EQ(std::memcmp(record + 288 + 28, frame.data().data() + 44, 4), 0);
    // 0xF000 is 61440 thousandths, 61.44. The default range keeps two decimals, so nothing is
    // lost.
    EXPECT_DOUBLE_EQ(m.illuminance, 61.44);
}

// The scanner on garbage, headers and partial frames: what it prints on
// standard error and what it leaves.
TEST(PhotometerScanner, CasesOfGarbageAndPartialFrames) {
    // Every case starts from a default 52-byte measurement frame.
    const std::string good = MeasurementFrame().bytes();
    struct Case {
        const char* what;
        std::string input;
        std::string diagnostics;
        std::size_t frames;
        std::size_t left;
    };
    // Each case gives the diagnostics text, the number of frames decoded and the bytes left in the
    // buffer. A stray byte is reported as "Consume" with its value as a sign-extended char in hex,
    // so 0x9F prints ffffff9f. Incomplete frames (51 of 52 bytes, 13 of a 14-byte page frame) wait
    // silently.
    const Case cases[] = {
        {"a zero byte before a frame", bytes({0x00}) + good, "Consume 0\n", 1, 0},
        {"a byte with the top bit set", bytes({0x9F}) + good, "Consume ffffff9f\n", 1, 0},
        {"printable garbage", "AB" + good, "Consume 41\nConsume 42\n", 1, 0},
        {"a lone magic byte", bytes({0xA5}) + good, "Consume ffffffa5\n", 1, 0},
        {"a wrong type byte", bytes({0xA5, 0x70, 0x05, 0x41}) + good, "Wrong Magic\nConsume 41\n", 1, 0},
        {"51 bytes of a frame", good.substr(0, 51), "", 0, 51},
        {"two bytes", good.substr(0, 2), "", 0, 2},
        {"13 bytes of a page frame", photometertest::pageFrame(1, {}).substr(0, 13), "", 0, 13},
        {"two frames and a half", good + good + good.substr(0, 20), "", 2, 20},
    };
    for (const auto& c : cases) {
        InputBuffer input;
        input.append(c.input);
        Decoded out;
        decodeAll(input, out);
        EXPECT_EQ(out.diagnostics.str(), c.diagnostics) << c.what;
        EXPECT_EQ(out.events.size(), c.frames) << c.what;
        EXPECT_EQ(input.size(), c.left) << c.what;
    }
}

TEST(PhotometerScanner, OnlyTheLowTypeByteIsExamined) {
    // Type 0x0100: byte 2 is 0, so a measurement frame; type 0x0180 a page
    // frame for page 0x100 (outside the image).
    MeasurementFrame frame;
    // The high type byte is byte 3 of the frame.
    frame.typeHigh = 1;
    InputBuffer input;
    input.append(frame.bytes());
    input.append(photometertest::pageFrame(0x100, {1, 2, 3, 4, 5, 6, 7, 8}));
    Decoded out;
    decodeAll(input, out);
    ASSERT_EQ(out.events.size(), 2u);
    EXPECT_EQ(out.events[0].kind, FrameEvent::Kind::measurement);
    EXPECT_EQ(out.events[1].kind, FrameEvent::Kind::page);
    EXPECT_EQ(out.events[1].page, 0x100);
}

TEST(PhotometerScanner, CrcErrors) {
    std::string bad = MeasurementFrame().bytes();
    // Byte 20 is in the payload, so the stored CRC no longer matches.
    bad[20] ^= 0x01;
    std::string badPage = photometertest::pageFrame(9, {1, 2, 3, 4, 5, 6, 7, 8});
    // Byte 13 is the high byte of the page frame's CRC.
    badPage[13] ^= 0xFF;
    InputBuffer input;
    input.append(bad + badPage + photometertest::pageFrame(9, {1, 2, 3, 4, 5, 6, 7, 8}));
    Decoded out;
    decodeAll(input, out);
    // Each frame with a bad CRC is still consumed and reported as its own event, so the good page
    // frame after them is decoded.
    ASSERT_EQ(out.events.size(), 3u);
    EXPECT_EQ(out.events[0].kind, FrameEvent::Kind::measurementCrcError);
    EXPECT_EQ(out.events[1].kind, FrameEvent::Kind::pageCrcError);
    EXPECT_EQ(out.events[2].kind, FrameEvent::Kind::page);
    EXPECT_EQ(out.events[2].page, 9);
    EXPECT_EQ(out.events[2].data[7], 8);
    ASSERT_EQ(out.traces.size(), 2u);
    // "CRC <received> a wyliczone <computed>", lower-case hex, no padding.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bad.data());
    std::ostringstream expected;
    // The received CRC is read little-endian from bytes 50 and 51. The computed one covers the 48
    // bytes from offset 2. Both are printed in hex.
    expected << std::hex << "CRC " << (raw[50] | (raw[51] << 8)) << " a wyliczone " << crc16(48, raw + 2);
    EXPECT_EQ(out.traces[0], expected.str());
    EXPECT_EQ(out.traces[1].rfind("CRC ", 0), 0u);
    EXPECT_NE(out.traces[1].find(" a wyliczone "), std::string::npos);
}

TEST(PhotometerScanner, FrameSplitAcrossReads) {
    const std::string frame = MeasurementFrame().bytes();
    InputBuffer input;
    Decoded out;
    // No trace callback is given here.
    FrameDecoder decoder("M", out.diagnostics, nullptr);
    FrameEvent event;
    // next() is called before each byte is appended, so it is tried on 0 to 51 bytes and must find
    // no frame in any of them.
    for (char c : frame) {
        EXPECT_FALSE(decoder.next(input, event));
        input.append(std::string(1, c));
    }
    // Only once all 52 bytes are in does a frame come out, and the bytes fed one at a time left no
    // diagnostics.
    EXPECT_TRUE(decoder.next(input, event));
    EXPECT_EQ(out.diagnostics.str(), "");
}
