// Frames of the fast photometer protocol: checksum, requests, responses,
// text forms and the holder.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "crc16.h"
#include "fastphotometer/response_frames.h"
#include "photometer_frames.h"

namespace fp = fastphotometer_test;

namespace {

// Bit-by-bit CRC-16/CCITT-FALSE straight from its definition.
std::uint16_t referenceCrc(const std::uint8_t* data, std::size_t n) {
    // Starts at 0xFFFF, feeds each byte into the high half and shifts out one bit at a time with
    // polynomial 0x1021, with no final XOR.
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        // The shift binds tighter than ^, so this XORs the byte into the top eight bits of crc.
        crc = static_cast<std::uint16_t>(crc ^ data[i] << 8);
        // & binds tighter than ?:, so the top bit decides whether the shifted value is XORed with
        // the polynomial. The cast drops the bit shifted out of 16 bits.
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Copies the characters without the terminating zero.
ByteList ascii(const char* text) {
    return ByteList(text, text + std::strlen(text));
}

// Rebuilds the header that formatHexDump starts with: seven spaces, then column numbers 00 to 15
// each padded to five characters, then a newline.
std::string hexHeader() {
    std::string header(7, ' ');
    for (int column = 0; column < 16; ++column) {
        char cell[8];
        // "%02d   " is five characters plus the terminator, which fits the eight-byte cell.
        std::snprintf(cell, sizeof cell, "%02d   ", column);
        header += cell;
    }
    return header + "\n";
}

std::array<std::uint32_t, 100> filledSamples(std::uint32_t value) {
    std::array<std::uint32_t, 100> samples;
    samples.fill(value);
    return samples;
}

}  // namespace

// ---- checksum -----------------------------------------------------------------

TEST(Crc16Ccitt, CheckValueAndIncrementalUpdate) {
    // 0x29B1 is the standard check value of CRC-16/CCITT-FALSE over the ASCII digits 1 to 9.
    const ByteList digits = ascii("123456789");
    EXPECT_EQ(Crc16Ccitt::compute(digits.data(), digits.size()), 0x29B1);

    Crc16Ccitt crc;
    // Byte-by-byte update must reach the same value as compute over the whole buffer.
    for (std::uint8_t byte : digits) crc.update(byte);
    EXPECT_EQ(crc.value(), 0x29B1);
    crc.reset();
    EXPECT_EQ(crc.value(), 0xFFFF);
    // An empty buffer, even one given as a null pointer, leaves the initial value 0xFFFF.
    EXPECT_EQ(Crc16Ccitt::compute(nullptr, 0), 0xFFFF);
}

TEST(Crc16Ccitt, AgreesWithBitwiseDefinitionOnRandomData) {
    std::mt19937 random(7);
    // Lengths 0, 7, 14 and so on up to 294 cover the empty buffer and many odd sizes.
    for (std::size_t length = 0; length < 300; length += 7) {
        ByteList data(length);
        for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
        EXPECT_EQ(Crc16Ccitt::compute(data.data(), data.size()), referenceCrc(data.data(), data.size()))
            << "length " << length;
    }
}

TEST(FrameHelpers, AppendCrcAndCrcOfRange) {
    ByteList empty;
    // An empty list gets two zero bytes, not the 0xFFFF that compute gives for no data.
    appendCrc(empty);
    EXPECT_EQ(empty, (ByteList{0x00, 0x00}));

    ByteList digits = ascii("123456789");
    appendCrc(digits);
    // The CRC is appended high byte first.
    EXPECT_EQ(digits, (ByteList{'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x29, 0xB1}));

    ByteList start;
    appendFrameStart(start);
    EXPECT_EQ(start, (ByteList{0x55, 0xCC}));

    const ByteList text = ascii("xx123456789");
    struct Case {
        std::size_t offset, length;
        std::uint16_t expected;
    };
    // Length 0 means up to the end, a length past the end is cut at the end, and an offset at or
    // past the end gives 0.
    const Case cases[] = {
        {2, 9, 0x29B1},                         // exact range
        {2, 0, 0x29B1},                         // length 0: up to the end
        {2, 100, 0x29B1},                       // past the end: up to the end
        {0, 0, referenceCrc(text.data(), 11)},  // whole list
        {2, 3, referenceCrc(text.data() + 2, 3)},
        {11, 1, 0},  // offset at the end
        {50, 0, 0},  // offset beyond the end
    };
    for (const Case& c : cases)
        EXPECT_EQ(crcOfRange(text, c.offset, c.length), c.expected) << c.offset << "/" << c.length;
    EXPECT_EQ(crcOfRange(ByteList{}, 0, 0), 0);
}

// ---- requests -------------------------------------------------------------------

TEST(Requests, Request1GoldenFrames) {
    struct Case {
        int command;
        std::uint8_t p1, p2;
        ByteList expected;
    };
    // Each frame is the start mark, the request code, p1, p2 and the CRC of those five bytes, high
    // byte first; ReadFlash and WriteFlash send codes 0x0A and 0x09 from the code table.
    const Case cases[] = {
        {PhotometerRequest::Stop, 0, 0, {0x55, 0xCC, 0x00, 0x00, 0x00, 0xDB, 0xFF}},
        {PhotometerRequest::ReadFlash, 0, 0x1C, {0x55, 0xCC, 0x0A, 0x00, 0x1C, 0xCF, 0x83}},
        {PhotometerRequest::WriteFlash, 0, 0x1C, {0x55, 0xCC, 0x09, 0x00, 0x1C, 0x96, 0xD3}},
        // Numbers outside the command table are sent as a stop.
        {7, 0, 0, {0x55, 0xCC, 0x00, 0x00, 0x00, 0xDB, 0xFF}},
        {-1, 0, 0, {0x55, 0xCC, 0x00, 0x00, 0x00, 0xDB, 0xFF}},
    };
    for (const Case& c : cases) {
        PhotometerCommandDataRequest1 request;
        request.command = c.command;
        request.p1 = c.p1;
        request.p2 = c.p2;
        EXPECT_EQ(request.encode(), c.expected) << "command " << c.command;
    }

    // A new request starts the 100 kHz mode.
    EXPECT_EQ(PhotometerCommandDataRequest1().encode(), (ByteList{0x55, 0xCC, 0x03, 0x00, 0x00, 0x82, 0xAF}));
}

TEST(Requests, RequestCodeTable) {
    // Commands 0 to 4 keep their number as code, and 5 and 6 map to 0x09 and 0x0A. Anything else,
    // negative numbers included, falls back to code 0x00.
    const std::pair<int, std::uint8_t> table[] = {{0, 0x00}, {1, 0x01}, {2, 0x02}, {3, 0x03},   {4, 0x04},
                                                  {5, 0x09}, {6, 0x0A}, {7, 0x00}, {255, 0x00}, {-3, 0x00}};
    for (const auto& [command, code] : table) EXPECT_EQ(requestCode(command), code) << command;
}

TEST(Requests, Request2CarriesCodeParametersAndBank) {
    PhotometerCommandDataRequest2 request;
    request.code = requestCode(PhotometerRequest::WriteFlash);
    request.p1 = 0;
    request.p2 = 29;
    // Byte i holds i * 7 truncated to eight bits, so the copy into the frame is checked position
    // by position.
    for (std::size_t i = 0; i < request.data.size(); ++i) request.data[i] = static_cast<std::uint8_t>(i * 7);

    const ByteList frame = request.encode();
    ASSERT_EQ(frame.size(), kRequest2Size);
    // The header is the start mark, the WriteFlash code 0x09, p1 and p2; the bank follows from
    // index 5.
    EXPECT_EQ((ByteList(frame.begin(), frame.begin() + 5)), (ByteList{0x55, 0xCC, 0x09, 0x00, 29}));
    EXPECT_TRUE(std::equal(request.data.begin(), request.data.end(), frame.begin() + 5));
    // The CRC covers every byte before index 4101 and sits at 4101 and 4102, high byte first.
    const std::uint16_t crc = referenceCrc(frame.data(), 4101);
    EXPECT_EQ(frame[4101], crc >> 8);
    EXPECT_EQ(frame[4102], crc & 0xFF);
    EXPECT_EQ(request.hexDump(), formatHexDump(frame));
}

TEST(Frames, EncodeOfResponsesAndUnknownIsStartMarkWithCrc) {
    // Encoding a response or Unknown gives these same four bytes whatever the frame holds.
    const ByteList expected{0x55, 0xCC, 0xF4, 0x85};
    for (int type : {FrameResponse1, FrameResponse2, FrameResponse3, FrameUnknown}) {
        PhotometerCommand command(type);
        EXPECT_EQ(command.data().encode(), expected) << frameTypeName(type);
    }
    PhotometerCommand decoded(FrameResponse1);
    // Decoded content does not change that encoding.
    ASSERT_TRUE(decoded.decode(fp::response1(1, 0, 9, 20, 0, 1.0f)));
    EXPECT_EQ(decoded.data().encode(), expected);
}

// ---- text forms ----------------------------------------------------------------

TEST(Frames, HexDump) {
    PhotometerCommandDataRequest1 stop;
    stop.command = PhotometerRequest::Stop;
    // Each row is a five-digit decimal offset, then every byte as 0x with two upper-case hex
    // digits, separated by single spaces.
    EXPECT_EQ(stop.hexDump(), hexHeader() + "00000 0x55 0xCC 0x00 0x00 0x00 0xDB 0xFF");

    // An empty list gives the header alone.
    EXPECT_EQ(formatHexDump({}), hexHeader());

    // A full row ends in a newline only when more bytes follow.
    ByteList sixteen(16);
    // i * 17 gives 0x00, 0x11 and so on up to 0xFF.
    for (std::size_t i = 0; i < 16; ++i) sixteen[i] = static_cast<std::uint8_t>(i * 17);
    const std::string row = "00000 0x00 0x11 0x22 0x33 0x44 0x55 0x66 0x77 0x88 0x99 0xAA 0xBB 0xCC 0xDD 0xEE 0xFF";
    EXPECT_EQ(formatHexDump(sixteen), hexHeader() + row);
    ByteList seventeen = sixteen;
    seventeen.push_back(0x0A);
    // The second row's offset counts bytes in decimal, so it reads 00016.
    EXPECT_EQ(formatHexDump(seventeen), hexHeader() + row + "\n00016 0x0A");

    // Responses dump what they received, even a frame that failed.
    const ByteList shortFrame{0x55, 0xCC, 0x10};
    PhotometerCommandDataResponse1 response;
    // Three bytes are too few for a Response1, but they are kept for the dump.
    EXPECT_FALSE(response.decode(shortFrame));
    EXPECT_EQ(response.hexDump(), hexHeader() + "00000 0x55 0xCC 0x10");
    EXPECT_EQ(PhotometerCommandDataUnknown().hexDump(), hexHeader() + "00000 0x55 0xCC 0xF4 0x85");
}

TEST(Frames, TypeNames) {
    // Types 1 to 5 have names; 0, larger numbers and negative values give UNKNOWN.
    const std::pair<int, const char*> names[] = {{0, "UNKNOWN"},   {1, "Request1"},  {2, "Request2"},
                                                 {3, "Response1"}, {4, "Response2"}, {5, "Response3"},
                                                 {6, "UNKNOWN"},   {9, "UNKNOWN"},   {-1, "UNKNOWN"}};
    for (const auto& [type, name] : names) EXPECT_EQ(frameTypeName(type), name) << type;
}

TEST(Frames, TextFormsOfEveryClass) {
    auto response1 = std::make_unique<PhotometerCommandDataResponse1>();
    ASSERT_TRUE(response1->decode(fp::response1(1, 0, 513, 23, 45, 0.5f)));
    auto response2 = std::make_unique<PhotometerCommandDataResponse2>();
    ASSERT_TRUE(response2->decode(fp::response2(4, 0, 65535, 0, 0, filledSamples(1))));
    auto hot = std::make_unique<PhotometerCommandDataResponse1>();
    // Whole degrees 104 with zero hundredths. The temperature prints with two significant digits,
    // so 104 reads 1e+02 while 23.45 reads 23.
    ASSERT_TRUE(hot->decode(fp::response1(1, 0, 0, 104, 0, 0.0f)));
    auto failed = std::make_unique<PhotometerCommandDataResponse1>();
    // Twelve 0x55 bytes fail on size. The text then shows counter 0, temperature 0 and the 12
    // bytes received as packet size.
    EXPECT_FALSE(failed->decode(ByteList(12, 0x55)));
    auto response3 = std::make_unique<PhotometerCommandDataResponse3>();
    ASSERT_TRUE(response3->decode(fp::response3(0, 28, {})));

    struct Case {
        std::unique_ptr<PhotometerCommandData> frame;
        std::string text, tabText;
    };
    Case cases[] = {
        {std::make_unique<PhotometerCommandDataRequest1>(), "Request1 : ", "Command\tRequest1\n"},
        {std::make_unique<PhotometerCommandDataRequest2>(), "Request2 : ", "Command\tRequest2\n"},
        {std::move(response1), "Response1 : Frame counter = 513 , Packet size = 13 , Sensor temp = 23",
         "Response1\tFrame counter\t513\n , Packet size\t13\n , Sensor temp\t23\n"},
        {std::move(hot), "Response1 : Frame counter = 0 , Packet size = 13 , Sensor temp = 1e+02",
         "Response1\tFrame counter\t0\n , Packet size\t13\n , Sensor temp\t1e+02\n"},
        {std::move(failed), "Response1 : Frame counter = 0 , Packet size = 12 , Sensor temp = 0",
         "Response1\tFrame counter\t0\n , Packet size\t12\n , Sensor temp\t0\n"},
        // Raw temperature 0 reads 204.857 degrees.
        {std::move(response2), "Response2 : Frame counter = 65535 , Packet size = 234 , Sensor temp = 2e+02",
         "Response2\tFrame counter\t65535\n , Packet size\t234\n , SensorT\t2e+02\n"},
        {std::move(response3), "Response3 : ", "Response3\t"},
        {std::make_unique<PhotometerCommandDataUnknown>(), "Unknown command : ", "Command\tUNKNOWN\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.frame->toString(), c.text);
        EXPECT_EQ(c.frame->toTabString(), c.tabText);
        // No class uses the reserved value or list.
        EXPECT_EQ(c.frame->reservedValue(), 0);
        EXPECT_TRUE(c.frame->reservedList().empty());
    }
}

// ---- responses -----------------------------------------------------------------

TEST(Response1, DecodesHeaderTemperatureAndSample) {
    struct Case {
        std::uint8_t rate, flags;
        std::uint16_t counter;
        std::uint8_t whole, hundredths;
        float sample;
        double rateHz, temperature;
    };
    // The whole-degrees byte is signed and the hundredths follow its sign, so 0xFE with 0x32 is -2
    // and 50 hundredths, giving -2.5. Rate code 1 reads 1000 Hz, 2 reads 10000 Hz and any other
    // code 1 Hz.
    const Case cases[] = {
        {1, 0x0, 0x0102, 0xFE, 0x32, 1.5f, 1000.0, -2.5},  // negative: hundredths subtract
        {2, 0xF, 0xFFFF, 0x00, 0x32, -3.25e-7f, 10000.0, 0.5},
        {2, 0x5, 0x8000, 0x17, 0x2D, 123456.0f, 10000.0, 23.45f},
        {1, 0x1, 0x0000, 0x80, 0x63, 0.0f, 1000.0, -128.99f},
        {5, 0x0, 0x0001, 0x01, 0x00, 2.0f, 1.0, 1.0},  // a rate code outside 1..2
    };
    for (const Case& c : cases) {
        PhotometerCommandDataResponse1 frame;
        ASSERT_TRUE(frame.decode(fp::response1(c.rate, c.flags, c.counter, c.whole, c.hundredths, c.sample)));
        EXPECT_EQ(frame.errorCode(), FrameOk);
        EXPECT_EQ(frame.rateCode(), c.rate);
        EXPECT_EQ(frame.flags(), c.flags);
        EXPECT_EQ(frame.frameCounter(), c.counter);
        EXPECT_EQ(frame.samplingRate(), c.rateHz);
        // Compared as float because several expected temperatures are float literals such as
        // 23.45f.
        EXPECT_FLOAT_EQ(static_cast<float>(frame.temperature()), static_cast<float>(c.temperature));
        EXPECT_EQ(frame.sample(), static_cast<double>(c.sample));
    }
}

TEST(Response1, WrongSizeAndChecksumFailWithClearedFields) {
    const ByteList good = fp::response1(1, 3, 77, 20, 5, 4.0f);
    ByteList badCrc = good;
    // Index 12 is the last byte of the 13-byte frame and lies inside its CRC.
    badCrc[12] ^= 0x01;
    ByteList bodyChanged = good;
    // A body byte changes, so the stored CRC no longer matches.
    bodyChanged[8] ^= 0x40;

    // One byte short, one byte long and empty all fail on size rather than on the CRC.
    const std::pair<ByteList, int> cases[] = {
        {ByteList(good.begin(), good.end() - 1), FrameWrongSize},
        {[&] {
             ByteList b = good;
             b.push_back(0);
             return b;
         }(),
         FrameWrongSize},
        {{}, FrameWrongSize},
        {badCrc, FrameCrcMismatch},
        {bodyChanged, FrameCrcMismatch},
    };
    for (const auto& [bytes, error] : cases) {
        PhotometerCommandDataResponse1 frame;
        // Decoding a good frame first shows that the failing decode clears sample and temperature,
        // not merely that they start at zero.
        ASSERT_TRUE(frame.decode(good));
        EXPECT_FALSE(frame.decode(bytes));
        EXPECT_EQ(frame.errorCode(), error) << bytes.size();
        EXPECT_EQ(frame.sample(), 0.0);
        EXPECT_EQ(frame.temperature(), 0.0);
        // The failed input is still kept as the frame's bytes.
        EXPECT_EQ(frame.bytes(), bytes);
        // A later good frame clears the error again.
        EXPECT_TRUE(frame.decode(good));
        EXPECT_EQ(frame.errorCode(), FrameOk);
    }
}

TEST(Response2, SamplePacking) {
    // All ones: every sample is the largest 18-bit value.
    ByteList ones(234, 0xFF);
    // The Response2 layout is start mark, then a type byte with the rate code in its high nibble
    // and the flags in its low nibble, then the counter at 3 and 4, high byte first, and
    // temperature bytes at 5 and 6. After that come 100 sixteen-bit words from 7 to 206 and one
    // extension byte per group of four samples from 207 to 231.
    ones[0] = 0x55;
    ones[1] = 0xCC;
    ones[2] = 0x40;
    // Cuts the list to the 232 bytes before the CRC, which putCrc then adds using the frame's own
    // CRC order.
    ones.resize(232);
    fp::putCrc(ones, fp::response2Crc(ones));
    PhotometerCommandDataResponse2 frame;
    ASSERT_TRUE(frame.decode(ones));
    ASSERT_EQ(frame.sampleCount(), 100);
    // With every bit set, each sample is 2^18 - 1 = 262143.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(frame.sample(i), 262143.0) << i;

    // Extension byte 0xE4 hands 3, 2, 1, 0 to the four samples of its group.
    ByteList extension(232, 0);
    extension[0] = 0x55;
    extension[1] = 0xCC;
    extension[2] = 0x30;
    // 0xE4 is 11 10 01 00 in binary, handed out in pairs from the top bit down.
    for (int group = 0; group < 25; ++group) extension[static_cast<std::size_t>(207 + group)] = 0xE4;
    fp::putCrc(extension, fp::response2Crc(extension));
    ASSERT_TRUE(frame.decode(extension));
    // With all words zero, the samples equal the extension pairs alone, so a pair gives the two
    // low bits of an 18-bit sample and the word its upper 16.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(frame.sample(i), 3 - i % 4) << i;

    // Arbitrary values round-trip through word and extension bits.
    std::array<std::uint32_t, 100> samples;
    std::mt19937 random(3);
    for (auto& s : samples) s = random() & 0x3FFFF;
    ASSERT_TRUE(frame.decode(fp::response2(4, 0, 1, 0, 0, samples)));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(frame.sample(i), samples[static_cast<std::size_t>(i)]) << i;
    // Indexes outside 0..99 give 0.
    EXPECT_EQ(frame.sample(-1), 0.0);
    EXPECT_EQ(frame.sample(100), 0.0);
}

TEST(Response2, ChecksumRunsInPermutedOrder) {
    ByteList frame(232, 0);
    frame[0] = 0x55;
    frame[1] = 0xCC;
    frame[2] = 0x41;
    frame[3] = 0x12;
    frame[4] = 0x34;
    frame[5] = 0x12;
    frame[6] = 0x34;
    for (std::size_t i = 0; i < 100; ++i) {
        frame[7 + 2 * i] = static_cast<std::uint8_t>(i);
        frame[8 + 2 * i] = static_cast<std::uint8_t>(0xFF - i);
    }
    for (std::size_t group = 0; group < 25; ++group) frame[207 + group] = static_cast<std::uint8_t>(group * 10);

    // 0x2FFD is the CRC of this frame in the sensor's order; 0xF2E5 would be
    // the CRC in plain byte order.
    ByteList permuted = frame;
    fp::putCrc(permuted, 0x2FFD);
    ByteList plain = frame;
    fp::putCrc(plain, 0xF2E5);
    // frameCrc reads the frame through a raw pointer and yields the permuted-order value.
    EXPECT_EQ(PhotometerCommandDataResponse2::frameCrc(permuted.data()), 0x2FFD);

    PhotometerCommandDataResponse2 decoded;
    EXPECT_TRUE(decoded.decode(permuted));
    EXPECT_EQ(decoded.crc(), 0x2FFD);
    EXPECT_EQ(decoded.frameCounter(), 0x1234);
    EXPECT_EQ(decoded.rateCode(), 4);
    EXPECT_EQ(decoded.flags(), 1);
    // Type byte 0x41 splits into rate code 4, read as 125000 Hz, and flags 1.
    EXPECT_EQ(decoded.samplingRate(), 125000.0);

    // The plain-order CRC is rejected, and the failed decode leaves no samples.
    EXPECT_FALSE(decoded.decode(plain));
    EXPECT_EQ(decoded.errorCode(), FrameCrcMismatch);
    EXPECT_EQ(decoded.sampleCount(), 0);
    // A Response2 must be exactly 234 bytes, so 233 fail on size.
    EXPECT_FALSE(decoded.decode(ByteList(233, 0)));
    EXPECT_EQ(decoded.errorCode(), FrameWrongSize);
}

TEST(Response2, TemperatureFromFourteenBits) {
    const auto polynomial = [](double raw14) {
        // Scales the 14-bit raw value to 0..1200 before the cubic, so raw 0 gives exactly 204.857.
        const double x = raw14 * 1200.0 / 16384.0;
        return 204.857 - (1.0642e-9 * x * x * x + 5.759725e-6 * x * x + 0.1789883 * x);
    };
    struct Case {
        std::uint8_t byte5, byte6;
        int raw14;
    };
    // raw14 is the upper six bits of byte 5 above all eight bits of byte 6. For example, 0x41 with
    // 0x80 gives 0x10 and 0x80, so 0x1080.
    const Case cases[] = {
        {0x00, 0x00, 0},      {0x03, 0x00, 0},  // the two low bits of byte 5 are not part of it
        {0x40, 0x00, 0x1000}, {0x41, 0x80, 0x1080}, {0xFF, 0xFF, 0x3FFF},
    };
    for (const Case& c : cases) {
        PhotometerCommandDataResponse2 frame;
        ASSERT_TRUE(frame.decode(fp::response2(3, 0, 0, c.byte5, c.byte6, filledSamples(0))));
        EXPECT_NEAR(frame.temperature(), polynomial(c.raw14), 1e-3) << c.raw14;
        // Rate code 3 reads 100000 Hz.
        EXPECT_EQ(frame.samplingRate(), 100000.0);
    }
    EXPECT_EQ(PhotometerCommandDataResponse2::temperatureFromRaw(0), 204.857f);
    // Single precision throughout: exact float results.
    const struct {
        std::uint16_t raw14;
        std::uint32_t bits;
    } exact[] = {{0x1000, 0x43169D08}, {0x1080, 0x4314E653}, {0x2000, 0x42BE5241}, {0x3FFF, 0xC1A06128}};
    for (const auto& e : exact) {
        const float t = PhotometerCommandDataResponse2::temperatureFromRaw(e.raw14);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &t, sizeof bits);
        EXPECT_EQ(bits, e.bits) << e.raw14 << " gives " << t;
    }
}

TEST(Response3, DecodesFlashBank) {
    std::array<std::uint8_t, 4096> bank;
    // Mixing in the high index byte keeps the bank from repeating every 256 bytes.
    for (std::size_t i = 0; i < bank.size(); ++i) bank[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    // The arguments are header3, header4, the bank and header2, as the checks below read them
    // back.
    const ByteList good = fp::response3(0x01, 0x1D, bank, 0xA7);

    PhotometerCommandDataResponse3 frame;
    ASSERT_TRUE(frame.decode(good));
    EXPECT_EQ(frame.header2(), 0xA7);
    EXPECT_EQ(frame.header3(), 0x01);
    EXPECT_EQ(frame.header4(), 0x1D);
    FlashBank copy{};
    // copyData fills a caller's FlashBank with the decoded bank.
    frame.copyData(copy);
    EXPECT_EQ(copy, bank);
    EXPECT_EQ(frame.hexDump(), formatHexDump(good));

    ByteList corrupt = good;
    corrupt[3000] ^= 0x80;
    EXPECT_FALSE(frame.decode(corrupt));
    EXPECT_EQ(frame.errorCode(), FrameCrcMismatch);
    // A CRC failure clears the bank to zeros.
    EXPECT_EQ(frame.data(), FlashBank{});
    EXPECT_FALSE(frame.decode(ByteList(good.begin(), good.end() - 1)));
    EXPECT_EQ(frame.errorCode(), FrameWrongSize);
}

// ---- copying and the holder ------------------------------------------------------

TEST(Frames, CopyToOnlyBetweenSameTypes) {
    // For every pair of types 0 to 5, copyTo succeeds exactly when both sides hold the same type.
    for (int from = 0; from <= 5; ++from) {
        for (int to = 0; to <= 5; ++to) {
            PhotometerCommand source(from);
            PhotometerCommand target(to);
            EXPECT_EQ(source.copyTo(target), from == to) << from << " -> " << to;
        }
    }

    // Every field travels, the error code included.
    PhotometerCommand failed(FrameResponse2);
    ByteList bad = fp::response2(4, 2, 99, 0, 0, filledSamples(5));
    // One body bit is flipped, so decode fails with a CRC mismatch.
    bad[100] ^= 1;
    EXPECT_FALSE(failed.decode(bad));
    PhotometerCommand good(FrameResponse2);
    ASSERT_TRUE(good.decode(fp::response2(3, 1, 42, 0x40, 0, filledSamples(1234))));
    ASSERT_TRUE(failed.copyTo(good));
    EXPECT_EQ(good.errorCode(), FrameCrcMismatch);
    // The target takes the failed frame's bytes and loses its own samples.
    EXPECT_EQ(good.as<PhotometerCommandDataResponse2>()->bytes(), bad);
    EXPECT_EQ(good.as<PhotometerCommandDataResponse2>()->sampleCount(), 0);

    PhotometerCommandDataRequest1 request;
    request.command = 6;
    request.p2 = 30;
    PhotometerCommandDataRequest1 other;
    ASSERT_TRUE(request.copyTo(other));
    // The copy encodes byte for byte the same, so the command and both parameters travel.
    EXPECT_EQ(other.encode(), request.encode());

    // A mismatched copy leaves the target as it was.
    PhotometerCommandDataResponse1 response;
    ASSERT_TRUE(response.decode(fp::response1(1, 0, 5, 1, 2, 3.0f)));
    // Copying a request into a response fails, and the response keeps its counter 5.
    EXPECT_FALSE(request.copyTo(response));
    EXPECT_EQ(response.frameCounter(), 5);
}

TEST(PhotometerCommand, MakesFrameByTypeAndCopiesDeeply) {
    // Types 0 to 5 are made as asked, while 6, 42 and -1 become type 0, the unknown frame.
    const std::pair<int, int> types[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 0}, {-1, 0}, {42, 0}};
    for (const auto& [requested, made] : types) EXPECT_EQ(PhotometerCommand(requested).type(), made) << requested;

    PhotometerCommand original(FrameResponse2);
    ASSERT_TRUE(original.decode(fp::response2(4, 0, 7, 0, 0, filledSamples(1000))));
    // The copy constructor gives a second holder with its own Response2.
    PhotometerCommand copy(original);
    ASSERT_NE(copy.as<PhotometerCommandDataResponse2>(), nullptr);
    EXPECT_EQ(copy.as<PhotometerCommandDataResponse1>(), nullptr);
    EXPECT_EQ(copy.as<PhotometerCommandDataResponse2>()->sample(99), 1000.0);

    // The copy owns its own frame.
    ASSERT_TRUE(original.decode(fp::response2(4, 0, 8, 0, 0, filledSamples(2000))));
    EXPECT_EQ(copy.as<PhotometerCommandDataResponse2>()->frameCounter(), 7);
    EXPECT_EQ(copy.as<PhotometerCommandDataResponse2>()->sample(0), 1000.0);

    PhotometerCommand assigned(FrameUnknown);
    // Assignment takes the source's type, so the holder switches from Unknown to Response2.
    assigned = original;
    EXPECT_EQ(assigned.type(), FrameResponse2);
    EXPECT_EQ(assigned.as<PhotometerCommandDataResponse2>()->frameCounter(), 8);

    // Requests and Unknown do not decode.
    for (int type : {FrameRequest1, FrameRequest2, FrameUnknown})
        EXPECT_FALSE(PhotometerCommand(type).decode(fp::response1(1, 0, 0, 0, 0, 0.0f))) << type;
}
