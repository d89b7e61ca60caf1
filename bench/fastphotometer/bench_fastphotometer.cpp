// Throughput of the receive path against the photometer's fastest mode:
// 125 kHz, that is 1250 Response2 frames of 100 samples per second. The
// "x_line_rate" counters say how many times faster than that one core is.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "calibration_data.h"
#include "fastphotometer/response_frames.h"
#include "frame_decoder.h"
#include "sample_conversion_table.h"
#include "sample_record.h"

namespace {

constexpr double kFramesPerSecond = 1250.0;
constexpr double kSamplesPerSecond = 125000.0;
constexpr std::size_t kStreamFrames = 1000;
constexpr std::size_t kReadSize = 4096;  // one read from the link

// Raw sample values of two shapes: uniform noise over the whole 18-bit range
// (the worst case for table lookups and caches) and what a photometer sees
// under a lamp, 100 Hz flicker over part of the range plus a little noise.
enum Shape { Noise = 0, Flicker = 1 };

std::vector<std::uint32_t> rawSamples(Shape shape, std::size_t count) {
    std::mt19937 random(1);
    std::vector<std::uint32_t> raw(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (shape == Noise) {
            raw[i] = random() & 0x3FFFF;
        } else {
            const double phase = 2.0 * M_PI * 100.0 * static_cast<double>(i) / kSamplesPerSecond;
            const double level = 150000.0 + 60000.0 * std::sin(phase) + static_cast<double>(random() % 64);
            raw[i] = static_cast<std::uint32_t>(level);  // always within 0 .. 262143
        }
    }
    return raw;
}

std::vector<std::uint8_t> response2Stream(Shape shape) {
    const auto raw = rawSamples(shape, kStreamFrames * 100);
    std::vector<std::uint8_t> stream;
    for (std::size_t n = 0; n < kStreamFrames; ++n) {
        std::array<std::uint32_t, 100> samples;
        std::copy(raw.begin() + static_cast<long>(n * 100), raw.begin() + static_cast<long>(n * 100 + 100),
                  samples.begin());
        const auto frame = fastphotometer_test::response2(4, 0, static_cast<std::uint16_t>(n), 0x40, 0x20, samples);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

// A 100-point table of the kind each version carries, across the whole
// voltage range of the sensor.
CalibrationData record(std::uint8_t version) {
    CalibrationData data;
    std::vector<CalibrationPoint> points(100);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double mv = 25.0 * static_cast<double>(i);
        const double current = 0.1 * std::pow(10.0, (mv - 1500.0) / 200.0);
        points[i] = {mv, current, 1000.0 * current};
    }
    data.setCalibrationPoints(points);
    data.setFactoryFactor(1.25);
    data.setUserFactor(0.9);
    data.setDarkCurrent(1e-6);
    data.setVersion(version);
    return data;
}

void setRates(benchmark::State& state, double frames, double samples) {
    if (frames > 0) {
        state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
        state.counters["x_line_rate"] = benchmark::Counter(frames / kFramesPerSecond, benchmark::Counter::kIsRate);
    } else {
        state.counters["x_line_rate"] = benchmark::Counter(samples / kSamplesPerSecond, benchmark::Counter::kIsRate);
    }
    state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
}

void BM_FrameDecoderResponse2(benchmark::State& state) {
    const auto stream = response2Stream(Noise);
    FrameDecoder decoder;
    double frames = 0;
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < stream.size(); pos += kReadSize)
            decoder.feed(stream.data() + pos, std::min(kReadSize, stream.size() - pos));
        auto commands = decoder.takeCommands();
        frames += static_cast<double>(commands.size());
        benchmark::DoNotOptimize(commands.data());
    }
    setRates(state, frames, frames * 100);
}
BENCHMARK(BM_FrameDecoderResponse2);

void BM_Convert(benchmark::State& state) {
    const CalibrationData calibration = record(static_cast<std::uint8_t>(state.range(0)));
    const auto raw = rawSamples(static_cast<Shape>(state.range(1)), 10000);
    std::vector<SampleRecord> samples(raw.size());
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i].raw = static_cast<float>(raw[i]);
    double converted = 0;
    for (auto _ : state) {
        for (SampleRecord& sample : samples) calibration.convert(sample);
        benchmark::DoNotOptimize(samples.data());
        converted += static_cast<double>(samples.size());
    }
    setRates(state, 0, converted);
}
BENCHMARK(BM_Convert)->ArgNames({"version", "flicker"})->ArgsProduct({{1, 2, 6, 9}, {Noise, Flicker}});

// The same conversions through a table made once per calibration.
void BM_ConvertByTable(benchmark::State& state) {
    const SampleConversionTable table(record(static_cast<std::uint8_t>(state.range(0))));
    const auto raw = rawSamples(static_cast<Shape>(state.range(1)), 10000);
    std::vector<SampleRecord> samples(raw.size());
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i].raw = static_cast<float>(raw[i]);
    double converted = 0;
    for (auto _ : state) {
        for (SampleRecord& sample : samples) table.convert(sample);
        benchmark::DoNotOptimize(samples.data());
        converted += static_cast<double>(samples.size());
    }
    setRates(state, 0, converted);
}
BENCHMARK(BM_ConvertByTable)->ArgNames({"version", "flicker"})->ArgsProduct({{1, 2, 6, 9}, {Noise, Flicker}});

// What a new calibration costs before the table can be used.
void BM_BuildTable(benchmark::State& state) {
    const CalibrationData calibration = record(9);
    for (auto _ : state) {
        SampleConversionTable table(calibration);
        benchmark::DoNotOptimize(&table);
    }
    state.SetLabel("one version-9 calibration, 100 points");
}
BENCHMARK(BM_BuildTable)->Unit(benchmark::kMillisecond);

// The whole receive path of one core: cut frames out of the stream, unpack
// the samples and convert each through a version-9 calibration, directly or
// through its table.
template <class Converter>
void decodeAndConvert(benchmark::State& state, const Converter& converter) {
    const auto stream = response2Stream(static_cast<Shape>(state.range(0)));
    FrameDecoder decoder;
    double frames = 0;
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < stream.size(); pos += kReadSize) {
            decoder.feed(stream.data() + pos, std::min(kReadSize, stream.size() - pos));
            for (const PhotometerCommand& command : decoder.takeCommands()) {
                const auto* frame = command.as<PhotometerCommandDataResponse2>();
                if (!frame) continue;
                SampleRecord sample;
                for (int i = 0; i < frame->sampleCount(); ++i) {
                    sample.raw = static_cast<float>(frame->sample(i));
                    converter.convert(sample);
                    benchmark::DoNotOptimize(sample);
                }
                frames += 1;
            }
        }
    }
    setRates(state, frames, frames * 100);
}

void BM_DecodeAndConvert(benchmark::State& state) {
    decodeAndConvert(state, record(9));
}
BENCHMARK(BM_DecodeAndConvert)->ArgName("flicker")->Arg(Noise)->Arg(Flicker);

void BM_DecodeAndConvertByTable(benchmark::State& state) {
    decodeAndConvert(state, SampleConversionTable(record(9)));
}
BENCHMARK(BM_DecodeAndConvertByTable)->ArgName("flicker")->Arg(Noise)->Arg(Flicker);

}  // namespace

BENCHMARK_MAIN();
