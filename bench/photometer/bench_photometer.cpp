// The photometer's scanner and decoder on the byte stream as the link reads
// it: 512-byte reads of 1 MB and 10 MB, clean, and with a third of the bytes
// garbage between frames (their "Consume" lines go to /dev/null as the
// library's standard error would). Reported as decoded frames per second
// and as a multiple of what the meter's 76800-baud line carries: 7680 bytes
// per second, about 148 measurement frames of 52 bytes.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "photometer/protocol.h"
#include "tests/support/photometer/meter_frames.h"

namespace {

constexpr double lineFramesPerSecond = 76800.0 / 10.0 / corvane::measurementFrameSize;

// `bytes` of measurement frames; with `garbage`, every frame is followed by
// half its length of bytes that never start a frame (a third of the total).
std::string stream(std::size_t bytes, bool garbage) {
    std::string out;
    out.reserve(bytes + 128);
    photometertest::MeasurementFrame frame;
    for (std::int32_t i = 0; out.size() < bytes; ++i) {
        frame.timestamp = i;
        frame.reading = 1000 + i % 5000;
        frame.range = static_cast<std::uint8_t>(i % 6);
        out += frame.bytes();
        if (garbage)
            for (std::size_t g = 0; g < corvane::measurementFrameSize / 2; ++g)
                out += static_cast<char>(0x10 + (i + g) % 0x80);
    }
    return out;
}

void decode(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
    const bool garbage = state.range(1) != 0;
    const std::string data = stream(bytes, garbage);
    std::ofstream devNull("/dev/null");
    std::size_t frames = 0;
    for (auto _ : state) {
        corvane::FrameDecoder decoder("FT123456", devNull, nullptr);
        corvane::InputBuffer input;
        corvane::FrameEvent event;
        frames = 0;
        for (std::size_t at = 0; at < data.size(); at += 512) {
            const std::size_t n = std::min<std::size_t>(512, data.size() - at);
            input.append(reinterpret_cast<const std::uint8_t*>(data.data()) + at, n);
            while (decoder.next(input, event)) {
                benchmark::DoNotOptimize(event.record.illuminance);
                ++frames;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["x_line_rate"] = benchmark::Counter(
        static_cast<double>(frames) * state.iterations() / lineFramesPerSecond, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(decode)
    ->ArgNames({"MB", "garbage"})
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({1, 1})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
