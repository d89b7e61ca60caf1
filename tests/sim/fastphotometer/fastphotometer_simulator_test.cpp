// The simulated fast photometer without a transport: what it takes from the
// requests it is sent, what it streams and when, its flash banks and faults.
#include "tests/sim/fastphotometer/fastphotometer_simulator.h"

#include <gtest/gtest.h>

#include <chrono>

#include "calibration_data.h"
#include "frame_decoder.h"
#include "photometer_frames.h"

using namespace std::chrono_literals;
using sim::Bytes;
using sim::FastPhotometerSimulator;
using sim::RecordedRequest;
using sim::SimClock;

namespace {

// Builds a data request whose whole data block is one repeated byte, so a stored bank can be
// checked by its first and last byte alone.
Bytes request2(std::uint8_t code, std::uint8_t p2, std::uint8_t fill) {
    PhotometerCommandDataRequest2 r;
    r.code = code;
    r.p2 = p2;
    r.data.fill(fill);
    return r.encode();
}

// One simulator with a fixed zero time `t0`, so every test gives times as offsets from it. The
// decoder is a member, so the bytes of successive `take` calls are decoded as one stream.
struct Harness {
    FastPhotometerSimulator sim;
    SimClock::time_point t0 = SimClock::now();
    FrameDecoder decoder;

    // With no time given, the bytes arrive at `t0` itself.
    void send(const Bytes& bytes, std::chrono::microseconds at = 0us) {
        sim.receive(bytes.data(), bytes.size(), t0 + at);
    }
    // Everything due by `at`, decoded.
    std::vector<PhotometerCommand> take(std::chrono::microseconds at, std::size_t limit = 1 << 20) {
        // The default limit of 1 MiB is far above anything these tests let fall due, so a call
        // takes every due byte.
        const Bytes bytes = sim.takeDue(t0 + at, limit);
        decoder.feed(bytes);
        return decoder.takeCommands();
    }
};

// Counters of the sample frames only, in order; flash answers (Response3) add nothing.
std::vector<int> counters(const std::vector<PhotometerCommand>& frames) {
    std::vector<int> out;
    for (const auto& f : frames) {
        if (auto r2 = f.as<PhotometerCommandDataResponse2>()) out.push_back(r2->frameCounter());
        if (auto r1 = f.as<PhotometerCommandDataResponse1>()) out.push_back(r1->frameCounter());
    }
    return out;
}

}  // namespace

TEST(FastPhotometerSimulator, ParsesRequestsWithItsOwnCrcCheck) {
    Harness h;
    // Written out byte by byte rather than through encodeRequest1, so the simulator's own CRC
    // check meets a fixed frame.
    const Bytes stop{0x55, 0xCC, 0x00, 0x00, 0x00, 0xDB, 0xFF};
    Bytes badCrc = encodeRequest1(PhotometerRequest::Start1kHz, 0, 0);
    badCrc.back() ^= 1;
    Bytes stream = {0x13, 0x37};  // noise before a frame
    stream.insert(stream.end(), badCrc.begin(), badCrc.end());
    stream.insert(stream.end(), stop.begin(), stop.begin() + 3);  // a request cut in two
    h.send(stream, 1000us);
    // The stop request is complete only with this part, so its recorded time is 2000 µs, not 1000
    // µs.
    h.send(Bytes(stop.begin() + 3, stop.end()), 2000us);

    const auto requests = h.sim.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].kind, RecordedRequest::Unparsed);
    EXPECT_EQ(requests[0].bytes, (Bytes{0x13, 0x37}));
    EXPECT_EQ(requests[1].kind, RecordedRequest::Request1);
    EXPECT_FALSE(requests[1].crcOk);
    EXPECT_EQ(requests[2].bytes, stop);
    EXPECT_TRUE(requests[2].crcOk);
    EXPECT_EQ(requests[2].at, h.t0 + 2000us);
    EXPECT_FALSE(h.sim.streaming()) << "a start with a wrong CRC is not acted on";
}

// Frame counts follow from the frame rates: 1000, 10000, 1000 and 1250 frames per second. For
// example, 1250 fps puts frames at 0, 0.8, … 9.6 ms, which is 13 frames; the 14th would fall at
// 10.4 ms.
TEST(FastPhotometerSimulator, StreamsEachRateCodeAtItsRealRate) {
    struct Case {
        int command;
        int rateCode;
        int frameType;
        int framesIn10ms;  // due at 0, 1/fps, ... 10 ms included
    } cases[] = {
        {PhotometerRequest::Start1kHz, 1, FrameResponse1, 11},
        {PhotometerRequest::Start10kHz, 2, FrameResponse1, 101},
        {PhotometerRequest::Start100kHz, 3, FrameResponse2, 11},
        {PhotometerRequest::Start125kHz, 4, FrameResponse2, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Harness h;
        // Starting two below the wrap means the first three frames carry 65534, 65535 and 0.
        h.sim.setNextCounter(65534);
        h.send(encodeRequest1(c.command, 0, 0));
        EXPECT_EQ(h.sim.rateCode(), c.rateCode);
        const auto frames = h.take(10ms);
        ASSERT_EQ(static_cast<int>(frames.size()), c.framesIn10ms);
        for (const auto& f : frames) EXPECT_EQ(f.type(), c.frameType);
        EXPECT_EQ(counters(frames)[0], 65534);
        EXPECT_EQ(counters(frames)[2], 0) << "the counter wraps";
        // The next frame due is number `framesIn10ms` of the stream. For example, 13 / 1250 s puts
        // it at 10.4 ms for code 4.
        EXPECT_EQ(h.sim.nextDue() - h.t0, std::chrono::duration_cast<SimClock::duration>(std::chrono::duration<double>(
                                              c.framesIn10ms / FastPhotometerSimulator::framesPerSecond(c.rateCode))));
        // Nothing is made after the stop, not even frames whose times passed before 1 s.
        h.send(encodeRequest1(PhotometerRequest::Stop, 0, 0), 10ms);
        EXPECT_TRUE(h.take(1s).empty()) << "stop ends the stream";
        EXPECT_EQ(h.sim.nextDue(), SimClock::time_point::max());
    }
}

// At speed 4, code 4 makes 1250 × 4 = 5000 frames per second, one every 0.2 ms. From 0 to 10 ms
// inclusive that is 51 frames. Flat out, every frame is due at once, and the limit of 100
// Response2 frames of 234 bytes takes exactly 100 per call.
TEST(FastPhotometerSimulator, SpeedMultipleAndFlatOut) {
    Harness h;
    h.sim.setSpeed(4.0);
    h.send(encodeRequest1(PhotometerRequest::Start125kHz, 0, 0));
    EXPECT_EQ(h.take(10ms).size(), 51u);  // 5000 frames/s
    Harness flat;
    flat.sim.setSpeed(0.0);
    flat.send(encodeRequest1(PhotometerRequest::Start125kHz, 0, 0));
    EXPECT_EQ(flat.take(0us, 100 * 234).size(), 100u) << "as many as the transport takes";
    EXPECT_EQ(flat.take(0us, 100 * 234).size(), 100u);
    EXPECT_EQ(flat.sim.framesSent(), 200u);
}

// Response2 frames carry 100 samples each, so a lead of 1000 samples is 10 frames. The 7 samples
// taken before the start do not count for this stream. After 250 more are taken, frames are made
// while fewer than 1000 samples are ahead: 1000 − 250, 1100 − 250 and 1200 − 250 allow frames 10,
// 11 and 12, and 1300 − 250 stops. Adding 50 leaves 1300 − 300, still 1000 ahead, so nothing more
// comes.
TEST(FastPhotometerSimulator, PacedByWhatItsReaderTook) {
    Harness h;
    std::uint64_t taken = 7;  // taken before the start: not this stream's
    h.sim.paceBy([&] { return taken; }, 1000);
    h.send(encodeRequest1(PhotometerRequest::Start125kHz, 0, 0));
    EXPECT_EQ(h.take(100ms).size(), 10u) << "1000 samples of the 126 frames due";
    EXPECT_EQ(h.sim.nextDue(), SimClock::time_point::max()) << "nothing more until the reader takes some";
    taken += 250;
    EXPECT_EQ(counters(h.take(100ms)), (std::vector<int>{10, 11, 12})) << "the next frames, until 1000 ahead again";
    taken += 50;
    EXPECT_TRUE(h.take(100ms).empty());

    // Each start counts afresh; the frames of a new stream fall due from it.
    h.send(encodeRequest1(PhotometerRequest::Stop, 0, 0), 100ms);
    // The new start records the reader's count afresh. Its 1000 fps frames fall due from 200 ms,
    // so 101 are due by 300 ms; pacing admits the first 10.
    h.send(encodeRequest1(PhotometerRequest::Start100kHz, 0, 0), 200ms);
    EXPECT_EQ(h.take(300ms).size(), 10u);
    h.sim.paceBy(nullptr, 0);
    EXPECT_EQ(h.take(300ms).size(), 91u) << "the rest of the 101 frames due";
}

TEST(FastPhotometerSimulator, WaveformsTemperatureAndFlags) {
    Harness h;
    // A ramp starting 43 below the 18-bit maximum of 262143: sample 43 reaches it, and sample 44
    // (262144) wraps to 0.
    h.sim.setWaveform({sim::Waveform::Ramp, 262100.0, 1.0});
    h.sim.setTemperatureBytes(0x40, 0x20);
    h.sim.setFlags(0x5);
    h.send(encodeRequest1(PhotometerRequest::Start125kHz, 0, 0));
    const auto frames = h.take(0us);
    ASSERT_EQ(frames.size(), 1u);
    const auto* r2 = frames[0].as<PhotometerCommandDataResponse2>();
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r2->sample(0), 262100.0);
    EXPECT_EQ(r2->sample(43), 262143.0);
    EXPECT_EQ(r2->sample(44), 0.0) << "18-bit values wrap";
    EXPECT_EQ(r2->flags(), 0x5);
    EXPECT_EQ(r2->bytes()[5], 0x40);
    EXPECT_EQ(r2->bytes()[6], 0x20);

    Harness r1;
    // A sine with centre 10, amplitude 2 and a period of 4 samples gives 10 + 2·sin(2π·n/4) = 10,
    // 12, 10, 8. The step of 0 is not used by a sine. Response1 frames carry one sample each, so
    // the 4 frames due by 3 ms hold one period.
    r1.sim.setWaveform({sim::Waveform::Sine, 10.0, 0.0, 2.0, 4.0});
    // The test expects −2.5 from these bytes: 0xFE read as a signed byte is −2 whole degrees, and
    // the 50 hundredths count in the same direction.
    r1.sim.setTemperatureBytes(0xFE, 50);
    r1.send(encodeRequest1(PhotometerRequest::Start1kHz, 0, 0));
    const auto ones = r1.take(3ms);
    ASSERT_EQ(ones.size(), 4u);
    const double expected[] = {10.0, 12.0, 10.0, 8.0};
    for (int i = 0; i < 4; ++i) {
        const auto* f = ones[static_cast<std::size_t>(i)].as<PhotometerCommandDataResponse1>();
        ASSERT_NE(f, nullptr);
        EXPECT_NEAR(f->sample(), expected[i], 1e-5);
        EXPECT_FLOAT_EQ(f->temperature(), -2.5f);
    }
}

TEST(FastPhotometerSimulator, ARoomTemperatureUntilTheBytesAreGiven) {
    // Each frame kind encodes the temperature its own way; either reads
    // about 25 degrees by default.
    for (const auto start : {PhotometerRequest::Start1kHz, PhotometerRequest::Start10kHz,
                             PhotometerRequest::Start100kHz, PhotometerRequest::Start125kHz}) {
        SCOPED_TRACE(start);
        Harness h;
        h.send(encodeRequest1(start, 0, 0));
        const auto frames = h.take(0us);
        ASSERT_EQ(frames.size(), 1u);
        double temperature = -1000.0;
        if (const auto* r1 = frames[0].as<PhotometerCommandDataResponse1>()) temperature = r1->temperature();
        if (const auto* r2 = frames[0].as<PhotometerCommandDataResponse2>()) temperature = r2->temperature();
        EXPECT_NEAR(temperature, 25.0, 0.05);
    }
}

TEST(FastPhotometerSimulator, FlashBanksReadAndWritten) {
    Harness h;
    // The built-in image is a valid calibration of its own.
    CalibrationData record;
    // The built-in image must pass the same decoder that reads real flash, so tests of the
    // calibration path can use it unchanged.
    ASSERT_TRUE(record.decode(FastPhotometerSimulator::sampleImage()));
    EXPECT_EQ(record.formatVersion(), 9);
    EXPECT_EQ(record.pointCount(), 3);
    EXPECT_EQ(record.unit(), "lx");
    EXPECT_EQ(record.spectral().values.size(), 3u);

    h.send({0x55, 0xCC, 0x0A, 0x00, 0x1C, 0xCF, 0x83}, 5ms);  // read bank 28
    // A bank read is answered at its arrival time, with no delay unless a fault asks for one.
    EXPECT_EQ(h.sim.nextDue(), h.t0 + 5ms);
    auto frames = h.take(5ms);
    ASSERT_EQ(frames.size(), 1u);
    const auto* r3 = frames[0].as<PhotometerCommandDataResponse3>();
    ASSERT_NE(r3, nullptr);
    EXPECT_EQ(r3->header4(), 28);
    const Bytes image = FastPhotometerSimulator::sampleImage();
    // Bank 28 is the first bank, so its answer matches the first 4096 bytes of the image.
    EXPECT_TRUE(std::equal(r3->data().begin(), r3->data().end(), image.begin()));

    // Bank 27 lies below the four calibration banks and gets no answer at all.
    h.send(encodeRequest1(PhotometerRequest::ReadFlash, 0, 27));  // not a calibration bank
    EXPECT_TRUE(h.take(1s).empty());

    // Data after its announcement is stored; the same frame unannounced is
    // read as a 7-byte request with a wrong CRC and noise.
    h.send(request2(0x09, 30, 0xAB));
    EXPECT_EQ(h.sim.banksWritten(), 0);
    // Cleared so that the list below holds only the announcement and its data.
    h.sim.clearRequests();
    h.send(encodeRequest1(PhotometerRequest::WriteFlash, 0, 30));
    h.send(request2(0x09, 30, 0xAB));
    EXPECT_EQ(h.sim.banksWritten(), 1);
    const auto requests = h.sim.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, RecordedRequest::Request1);
    EXPECT_EQ(requests[0].code, 0x09);
    EXPECT_EQ(requests[0].p2, 30);
    EXPECT_EQ(requests[1].kind, RecordedRequest::Request2);
    // 4096 data bytes plus 7 bytes of framing.
    EXPECT_EQ(requests[1].bytes.size(), 4103u);
    EXPECT_TRUE(requests[1].crcOk);
    const Bytes stored = h.sim.image();
    // Bank 30 is the third bank, at offset (30 − 28) × 4096. Its first and last bytes were
    // written, while bank 31, starting at 3 × 4096, still holds the built-in image.
    EXPECT_EQ(stored[2 * 4096], 0xAB);
    EXPECT_EQ(stored[3 * 4096 - 1], 0xAB);
    EXPECT_EQ(stored[3 * 4096], image[3 * 4096]);
}

TEST(FastPhotometerSimulator, FaultsOnDemand) {
    {
        SCOPED_TRACE("drop, repeat");
        Harness h;
        h.sim.setNextCounter(10);
        h.sim.dropFrames({2});
        h.sim.repeatCounters({4});
        h.send(encodeRequest1(PhotometerRequest::Start100kHz, 0, 0));
        // At 1000 fps, six frames fall due by 5 ms. Frame 2 is dropped but uses counter 12. Frame
        // 4 repeats 13 and does not advance the counter, so frame 5 carries 14.
        EXPECT_EQ(counters(h.take(5ms)), (std::vector<int>{10, 11, 13, 13, 14}));
    }
    {
        SCOPED_TRACE("corrupt");
        Harness h;
        h.sim.corruptFrames({1});
        h.send(encodeRequest1(PhotometerRequest::Start100kHz, 0, 0));
        // Bytes are counted raw, because a corrupted frame still goes out at its full 234 bytes.
        EXPECT_EQ(h.sim.takeDue(h.t0 + 2ms, 1 << 20).size(), 3 * 234u);
    }
    {
        SCOPED_TRACE("cut");
        Harness h;
        h.sim.cutFrames(100, 3ms);
        h.send(encodeRequest1(PhotometerRequest::Start100kHz, 0, 0));
        // Pieces go out in order: frames 1 and 2, due at 1 and 2 ms, wait behind the rest of frame
        // 0. At 3 ms that rest (234 − 100 = 134 bytes) goes out, followed by only the first cut of
        // the next frame.
        EXPECT_EQ(h.sim.takeDue(h.t0, 1 << 20).size(), 100u);
        EXPECT_EQ(h.sim.takeDue(h.t0 + 2ms, 1 << 20).size(), 0u);
        EXPECT_EQ(h.sim.takeDue(h.t0 + 3ms, 1 << 20).size(), 134u + 100u) << "the rest, then the next frame's start";
    }
    {
        SCOPED_TRACE("burst");
        Harness h;
        // Frames 0 and 1 go out at 0 and 1 ms. The pause then runs from frame 1's 1 ms to 21 ms,
        // when frames 2 to 21, all due by then, follow together.
        h.sim.delayBurst(1, 20ms);
        h.send(encodeRequest1(PhotometerRequest::Start100kHz, 0, 0));
        EXPECT_EQ(h.take(10ms).size(), 2u);
        EXPECT_EQ(h.take(20ms).size(), 0u);
        EXPECT_EQ(h.take(21ms).size(), 20u) << "frames 2 .. 21 at once";
    }
    {
        SCOPED_TRACE("banks");
        Harness h;
        // Bank 29 is answered at once and bank 30 after 50 ms. Bank 31, also at or above the late
        // threshold, is never answered.
        h.sim.leaveBanksUnanswered(31);
        h.sim.answerBanksLate(30, 50ms);
        h.send(encodeRequest1(PhotometerRequest::ReadFlash, 0, 29));
        h.send(encodeRequest1(PhotometerRequest::ReadFlash, 0, 30));
        h.send(encodeRequest1(PhotometerRequest::ReadFlash, 0, 31));
        EXPECT_EQ(h.take(49ms).size(), 1u);
        EXPECT_EQ(h.take(50ms).size(), 1u);
        EXPECT_TRUE(h.take(10s).empty());
    }
    {
        SCOPED_TRACE("image CRC");
        FastPhotometerSimulator s;
        s.corruptImageCrc();
        CalibrationData record;
        EXPECT_FALSE(record.decode(s.image()));
    }
}
