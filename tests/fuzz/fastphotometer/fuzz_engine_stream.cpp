// Feeds the measurement engine a stream built from the input: response
// frames of every kind with valid CRCs (counters, flags, temperatures and
// samples from the input), noise, cut frames, in pieces of any size, in any
// of the modes and window lengths. Checks every record against the
// calibration's own conversion, the record indexes against the counters, and
// the windows against their lengths.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "oxfastphotometer.h"
#include "tests/fastphotometer_engine/scripted_link.h"

namespace {

class FuzzEngine : public OXFastPhotometer {
public:
    FuzzEngine(std::unique_ptr<DataConnection> link) : OXFastPhotometer(quick(), std::move(link)) {}
    using OXFastPhotometer::observeRecords;

private:
    static Timing quick() {
        Timing t;
        t.commandPause = std::chrono::milliseconds(0);
        return t;
    }
};

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
};

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One engine for the whole run: its conversion table takes a while.
    static enginetest::ScriptedLink* link = nullptr;
    static FuzzEngine* engine = [] {
        auto owned = std::make_unique<enginetest::ScriptedLink>(enginetest::ScriptedLink::Bytes{}, 0, 0);
        link = owned.get();
        auto* e = new FuzzEngine(std::move(owned));
        e->open();
        return e;
    }();
    static std::vector<SampleRecord> ones, twos;  // of Response1 and Response2 frames

    Input in{data, size};
    engine->stopMeasurement();
    engine->setMode(in.byte() % 6);
    const int average = 1 + in.byte() % 300;
    engine->setAverageSamples(average);
    engine->setSensorTemperatureAverageSamples(1 + in.byte() % 8);
    const std::size_t piece = 1 + in.byte() % 300;
    if (!engine->startMeasurement()) __builtin_trap();

    ones.clear();
    twos.clear();
    engine->observeRecords([](const SampleRecord* r, std::size_t n) {
        auto& made = n == 1 ? ones : twos;
        made.insert(made.end(), r, r + n);
    });

    std::vector<std::uint8_t> stream;
    while (in.size > 0) {
        const std::uint8_t kind = in.byte();
        const std::uint16_t counter = in.word();
        const std::uint8_t t5 = in.byte(), t6 = in.byte();
        switch (kind % 5) {
            case 0:
            case 1: {
                float sample;
                std::uint32_t bits = static_cast<std::uint32_t>(in.word()) << 16 | in.word();
                std::memcpy(&sample, &bits, sizeof sample);
                const auto frame = fastphotometer_test::response1(1 + kind % 2, kind >> 4, counter, t5, t6, sample);
                stream.insert(stream.end(), frame.begin(), frame.end());
                break;
            }
            case 2: {
                std::array<std::uint32_t, 100> samples;
                const std::uint32_t start = static_cast<std::uint32_t>(in.word()) << 2 | (in.byte() & 3);
                const std::uint32_t step = in.byte();
                for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (start + step * i) & 0x3FFFF;
                const auto frame = fastphotometer_test::response2(3 + (kind >> 7), kind >> 3, counter, t5, t6, samples);
                stream.insert(stream.end(), frame.begin(), frame.end());
                break;
            }
            case 3: {
                std::array<std::uint8_t, 4096> bank{};
                bank[0] = t5;
                const auto frame = fastphotometer_test::response3(0, t6, bank);
                // Often only part of it: the rest is cut off by what follows.
                stream.insert(stream.end(), frame.begin(),
                              frame.begin() + (kind & 8 ? frame.size() : counter % frame.size()));
                break;
            }
            default:
                stream.push_back(0x55);
                stream.push_back(t5);
                stream.push_back(t6);
                break;
        }
    }
    for (std::size_t pos = 0; pos < stream.size(); pos += piece) {
        link->deliver(stream.data() + pos, std::min(piece, stream.size() - pos));
        if (engine->calibratedSamplesBackward().size() > static_cast<std::size_t>(average)) __builtin_trap();
    }
    engine->observeRecords(nullptr);

    // Every Response2 record converts as the calibration itself does, its
    // frame's indexes in a row; a Response1 record is calibrated by the table.
    const CalibrationData& calibration = engine->calibration();
    for (std::size_t i = 0; i < twos.size(); ++i) {
        const SampleRecord& r = twos[i];
        if (r.raw < 0.0f || r.raw > 262143.0f) __builtin_trap();
        if (i % 100 != 0 && r.index != twos[i - 1].index + 1) __builtin_trap();
        SampleRecord expected = r;
        calibration.convert(expected);
        if (!sameBits(expected.calibrated, r.calibrated) || !sameBits(expected.current, r.current) ||
            !sameBits(expected.millivolts, r.millivolts) || !sameBits(expected.interpolated, r.interpolated))
            __builtin_trap();
    }
    for (const SampleRecord& r : ones)
        if (!sameBits(calibration.linear(r.current), r.calibrated) || r.raw != 0.0f) __builtin_trap();
    return 0;
}
