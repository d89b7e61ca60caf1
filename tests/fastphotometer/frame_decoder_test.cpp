// FrameDecoder: cutting response frames out of a byte stream that arrives in
// pieces and carries noise, damaged frames and unknown frame types.

#include "frame_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fastphotometer/response_frames.h"

namespace fp = fastphotometer_test;

namespace {

// Builds 100 samples that climb by 1021 from start, each masked to 18 bits so it fits a Response2
// sample; for start 5, sample 2 is 5 + 2042 = 2047.
std::array<std::uint32_t, 100> rampSamples(std::uint32_t start) {
    std::array<std::uint32_t, 100> samples;
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = (start + static_cast<std::uint32_t>(i) * 1021) & 0x3FFFF;
    return samples;
}

// Frames whose bodies hold no 0x55 byte, for tests where the decoder hunts
// through a frame body. The counter must hold no 0x55 byte itself.
ByteList cleanResponse2(std::uint16_t counter) {
    // The counter is written into the frame and stays fixed while the seed changes, so a 0x55 in
    // it could never be searched away; EXPECT_TRUE reports this without stopping the search.
    EXPECT_TRUE((counter & 0xFF) != 0x55 && (counter >> 8) != 0x55);
    // Tries seeds 7919 apart until the sample values leave no 0x55 in the frame; if none does, an
    // empty list comes back and any comparison against it fails.
    for (std::uint32_t seed = counter; seed < 100000000; seed += 7919) {
        ByteList frame = fp::response2(4, 0, counter, 0x40, 0x10, rampSamples(seed));
        // Counting starts at index 2 so the frame's own leading 0x55 0xCC start mark is not
        // counted.
        if (std::count(frame.begin() + 2, frame.end(), 0x55) == 0) return frame;
    }
    return {};
}

ByteList cleanResponse1(std::uint16_t counter) {
    EXPECT_TRUE((counter & 0xFF) != 0x55 && (counter >> 8) != 0x55);
    for (float sample = 1.0f; sample < 1e6f; sample += 1.0f) {
        ByteList frame = fp::response1(1, 0, counter, 21, 50, sample);
        if (std::count(frame.begin() + 2, frame.end(), 0x55) == 0) return frame;
    }
    return {};
}

ByteList concat(std::initializer_list<ByteList> parts) {
    ByteList all;
    for (const ByteList& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// "type:counter" of each decoded frame, for readable comparisons.
std::vector<std::string> describe(const std::vector<PhotometerCommand>& commands) {
    // Each line is the type name plus, for the three response kinds, a number: the frame counter
    // of Response1 and Response2, or header4 of Response3, which is the second argument given to
    // fp::response3.
    std::vector<std::string> text;
    for (const PhotometerCommand& command : commands) {
        std::string item = frameTypeName(command.type());
        if (auto* r1 = command.as<PhotometerCommandDataResponse1>()) item += ":" + std::to_string(r1->frameCounter());
        if (auto* r2 = command.as<PhotometerCommandDataResponse2>()) item += ":" + std::to_string(r2->frameCounter());
        if (auto* r3 = command.as<PhotometerCommandDataResponse3>()) item += ":" + std::to_string(r3->header4());
        text.push_back(item);
    }
    return text;
}

}  // namespace

// Every split point from 1 to size-1 gets a fresh decoder: the first piece must yield nothing, the
// second exactly one frame whose stored bytes equal the whole input, and the decoder must end in
// state 0.
TEST(FrameDecoder, FrameSplitAtEveryPositionIsDecodedWhenComplete) {
    const ByteList frame = cleanResponse2(321);
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
        FrameDecoder decoder;
        // The cast is needed because iterator arithmetic takes a signed difference.
        EXPECT_TRUE(decoder.feed(ByteList(frame.begin(), frame.begin() + static_cast<long>(cut))));
        EXPECT_TRUE(decoder.takeCommands().empty()) << cut;
        EXPECT_TRUE(decoder.feed(ByteList(frame.begin() + static_cast<long>(cut), frame.end())));
        const auto commands = decoder.takeCommands();
        ASSERT_EQ(describe(commands), std::vector<std::string>{"Response2:321"}) << cut;
        EXPECT_EQ(commands[0].as<PhotometerCommandDataResponse2>()->bytes(), frame);
        EXPECT_EQ(decoder.state(), 0);
    }

    // One byte per call, for each kind of response.
    std::array<std::uint8_t, 4096> bank{};
    // The bank begins with a start mark, so the Response3 body holds 0x55 0xCC right after its
    // header.
    bank[0] = 0x55;
    bank[1] = 0xCC;  // a start mark inside a frame is just data
    const ByteList stream = concat({cleanResponse1(1), fp::response3(0, 30, bank), cleanResponse2(2)});
    FrameDecoder decoder;
    // Uses the pointer-and-length overload of feed, so each frame completes only on its last byte.
    for (std::uint8_t byte : stream) EXPECT_TRUE(decoder.feed(&byte, 1));
    EXPECT_EQ(describe(decoder.takeCommands()),
              (std::vector<std::string>{"Response1:1", "Response3:30", "Response2:2"}));
    // takeCommands hands over the queued frames and leaves the queue empty.
    EXPECT_TRUE(decoder.takeCommands().empty());
}

TEST(FrameDecoder, NoiseAndBrokenStartMarksAreDroppedSilently) {
    FrameDecoder decoder;
    // 55 55 CC: the second 0x55 goes with the first, so this frame is lost
    // and the decoder picks up the next start mark.
    ByteList lost = cleanResponse1(10);
    // Prepending one 0x55 gives 55 55 CC. The rest of the body comes from cleanResponse1 and holds
    // no 0x55, so the decoder hunts over it without a false start.
    lost.insert(lost.begin(), 0x55);
    // The leading noise has no 0x55, and 55 00 CC is a start byte not followed by 0xCC; neither
    // yields a frame or an error.
    const ByteList stream = concat({{0x00, 0x13, 0xCC, 0xFF}, lost, {0x55, 0x00, 0xCC}, cleanResponse1(11)});
    EXPECT_TRUE(decoder.feed(stream));
    EXPECT_TRUE(decoder.takeErrors().empty());
    EXPECT_EQ(describe(decoder.takeCommands()), std::vector<std::string>{"Response1:11"});
}

TEST(FrameDecoder, UnknownTypeNibbleIsErrorThree) {
    const ByteList next = cleanResponse1(5);
    // Covers every type byte whose high nibble is not one of the five the decoder takes as a frame
    // type. The low nibble varies too, so only the high nibble decides.
    for (int typeByte = 0; typeByte < 256; ++typeByte) {
        const int nibble = typeByte >> 4;
        if (nibble == 1 || nibble == 2 || nibble == 3 || nibble == 4 || nibble == 0xA) continue;
        FrameDecoder decoder;
        // feed returns false when the call recorded at least one error.
        EXPECT_FALSE(decoder.feed(ByteList{0x55, 0xCC, static_cast<std::uint8_t>(typeByte)})) << typeByte;
        EXPECT_EQ(decoder.takeErrors(), std::vector<int>{FrameUnknownType});
        // After the error the decoder is hunting again and keeps no expected length.
        EXPECT_EQ(decoder.state(), 0);
        EXPECT_EQ(decoder.expectedLength(), 0u);
        // Hunting resumes right after the three dropped bytes.
        EXPECT_TRUE(decoder.feed(next));
        EXPECT_EQ(describe(decoder.takeCommands()), std::vector<std::string>{"Response1:5"});
    }
}

TEST(FrameDecoder, ChecksumErrorsAreReportedPerCall) {
    ByteList bad1 = cleanResponse1(1);
    bad1[9] ^= 0x02;
    ByteList bad2 = cleanResponse2(2);
    bad2[120] ^= 0x10;
    std::array<std::uint8_t, 4096> bank{};
    ByteList bad3 = fp::response3(0, 28, bank);
    bad3[4102] ^= 0x01;

    FrameDecoder decoder;
    // One call holds three damaged frames and one good one. Each damaged frame adds its own
    // FrameCrcMismatch, and the false result covers the whole call.
    EXPECT_FALSE(decoder.feed(concat({bad1, cleanResponse1(3), bad2, bad3})));
    EXPECT_EQ(decoder.takeErrors(), (std::vector<int>{FrameCrcMismatch, FrameCrcMismatch, FrameCrcMismatch}));

    // The next call starts with an empty error list; frames wait to be taken.
    EXPECT_TRUE(decoder.feed(cleanResponse1(4)));
    EXPECT_TRUE(decoder.takeErrors().empty());
    // Response1:3 from the first call is still queued, because errors and commands are taken
    // separately.
    EXPECT_EQ(describe(decoder.takeCommands()), (std::vector<std::string>{"Response1:3", "Response1:4"}));
}

TEST(FrameDecoder, FrameCutShortSwallowsTheNextBytes) {
    const ByteList cut = cleanResponse2(1);
    const ByteList swallowed = cleanResponse2(2);
    FrameDecoder decoder;
    // The first 100 bytes of a frame, then a whole frame: 134 of its bytes
    // complete the broken one (CRC error); its last 100 bytes are hunted over.
    EXPECT_FALSE(decoder.feed(concat({ByteList(cut.begin(), cut.begin() + 100), swallowed, cleanResponse2(3)})));
    EXPECT_EQ(decoder.takeErrors(), std::vector<int>{FrameCrcMismatch});
    EXPECT_EQ(describe(decoder.takeCommands()), std::vector<std::string>{"Response2:3"});
}

TEST(FrameDecoder, ResetDropsPartialFrame) {
    const ByteList frame = cleanResponse1(9);
    FrameDecoder decoder;
    EXPECT_TRUE(decoder.feed(ByteList(frame.begin(), frame.begin() + 6)));
    // Six bytes reach past the start mark and type byte, so the decoder is in state 3 with the
    // type and length of a Response1 set.
    EXPECT_EQ(decoder.state(), 3);
    EXPECT_EQ(decoder.expectedType(), FrameResponse1);
    EXPECT_EQ(decoder.expectedLength(), kResponse1Size);
    // reset clears the state and expected length but, as the next checks show, leaves expectedType
    // as it was.
    decoder.reset();
    EXPECT_EQ(decoder.state(), 0);
    EXPECT_EQ(decoder.expectedLength(), 0u);
    EXPECT_EQ(decoder.expectedType(), FrameResponse1);
    // The remaining body, fed after the reset, holds no 0x55 and so yields neither a frame nor an
    // error.
    EXPECT_TRUE(decoder.feed(ByteList(frame.begin() + 6, frame.end())));
    EXPECT_TRUE(decoder.feed(frame));
    EXPECT_EQ(describe(decoder.takeCommands()), std::vector<std::string>{"Response1:9"});
}

TEST(FrameDecoder, LongMixedStreamYieldsExactlyTheGoodFrames) {
    // The fixed seed keeps the stream, the chunk sizes and so the expected lists the same on every
    // run.
    std::mt19937 random(2024);
    ByteList stream;
    std::vector<std::string> expectedFrames;
    std::vector<int> expectedErrors;
    std::array<std::uint8_t, 4096> bank{};
    for (std::uint16_t n = 0; n < 600; ++n) {
        // Each of the 600 steps picks one of seven cases: two give a Response2, one a Response1,
        // one a damaged frame, one noise, one an unknown type byte, and the last a Response3 only
        // on every twentieth step.
        switch (random() % 7) {
            case 0:
            case 1: {
                // Unlike the clean frames, these may hold 0x55 in their bodies, which the decoder
                // must read as data because it is inside a frame.
                const ByteList frame = fp::response2(4, 0, n, 0x40, 0x10, rampSamples(n));
                stream.insert(stream.end(), frame.begin(), frame.end());
                expectedFrames.push_back("Response2:" + std::to_string(n));
                break;
            }
            case 2: {
                const ByteList frame = fp::response1(2, 1, n, 30, 1, static_cast<float>(n));
                stream.insert(stream.end(), frame.begin(), frame.end());
                expectedFrames.push_back("Response1:" + std::to_string(n));
                break;
            }
            case 3: {  // damaged in its body, never in the type byte
                ByteList frame =
                    random() % 2 ? fp::response2(3, 0, n, 0, 0, rampSamples(n)) : fp::response1(1, 0, n, 0, 0, 1.0f);
                // The flipped bit lies at index 3 or later. The start mark and type byte, and with
                // them the frame length, stay intact, so the decoder reports a CRC error rather
                // than an unknown type.
                frame[3 + random() % (frame.size() - 3)] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                stream.insert(stream.end(), frame.begin(), frame.end());
                expectedErrors.push_back(FrameCrcMismatch);
                break;
            }
            case 4: {  // noise without start marks
                const std::size_t length = random() % 40;
                for (std::size_t i = 0; i < length; ++i) {
                    std::uint8_t byte;
                    // 0x55 is redrawn so noise can never begin a start mark.
                    do byte = static_cast<std::uint8_t>(random());
                    while (byte == 0x55);
                    stream.push_back(byte);
                }
                break;
            }
            case 5:
                // Type bytes 0x50 to 0x5F have high nibble 5, which the decoder does not take as a
                // frame type.
                stream.insert(stream.end(), {0x55, 0xCC, static_cast<std::uint8_t>(0x50 + random() % 16)});
                expectedErrors.push_back(FrameUnknownType);
                break;
            default:
                if (n % 20 == 0) {
                    bank[0] = static_cast<std::uint8_t>(n);
                    const ByteList frame = fp::response3(0, static_cast<std::uint8_t>(n), bank);
                    stream.insert(stream.end(), frame.begin(), frame.end());
                    // Header4 is one byte, so the described value is n & 0xFF.
                    expectedFrames.push_back("Response3:" + std::to_string(n & 0xFF));
                }
                break;
        }
    }

    FrameDecoder decoder;
    std::vector<PhotometerCommand> found;
    std::vector<int> errors;
    for (std::size_t pos = 0; pos < stream.size();) {
        // Chunks of 1 to 700 bytes, clamped to what is left, split frames at many points,
        // including inside the large Response3 frames.
        const std::size_t chunk = std::min<std::size_t>(1 + random() % 700, stream.size() - pos);
        const bool ok = decoder.feed(stream.data() + pos, chunk);
        pos += chunk;
        auto callErrors = decoder.takeErrors();
        // Each call's return value must agree with whether that call recorded errors.
        EXPECT_EQ(ok, callErrors.empty());
        errors.insert(errors.end(), callErrors.begin(), callErrors.end());
        for (auto& command : decoder.takeCommands()) found.push_back(std::move(command));
    }
    EXPECT_EQ(describe(found), expectedFrames);
    EXPECT_EQ(errors, expectedErrors);
    // Three of seven cases produce a frame; this guards against a stream too small to exercise the
    // decoder.
    EXPECT_GT(expectedFrames.size(), 200u);
}
