// Feeds arbitrary bytes, in arbitrary pieces, to the frame decoder and checks
// what comes out: only well-formed responses, and only known error codes.

#include <cstddef>
#include <cstdint>

#include "frame_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the piece size, so frames also arrive split.
    const std::size_t piece = 1 + data[0] % 64;
    ++data;
    --size;

    FrameDecoder decoder;
    for (std::size_t pos = 0; pos < size; pos += piece) {
        const std::size_t n = size - pos < piece ? size - pos : piece;
        const bool ok = decoder.feed(data + pos, n);
        const auto errors = decoder.takeErrors();
        if (ok != errors.empty()) __builtin_trap();
        for (int error : errors)
            if (error != FrameCrcMismatch && error != FrameUnknownType) __builtin_trap();
    }
    for (const PhotometerCommand& command : decoder.takeCommands()) {
        if (command.errorCode() != FrameOk) __builtin_trap();
        if (const auto* r2 = command.as<PhotometerCommandDataResponse2>()) {
            if (r2->sampleCount() != 100 || r2->bytes().size() != kResponse2Size) __builtin_trap();
            for (int i = 0; i < r2->sampleCount(); ++i)
                if (r2->sample(i) < 0.0 || r2->sample(i) > 262143.0) __builtin_trap();
        } else if (const auto* r1 = command.as<PhotometerCommandDataResponse1>()) {
            if (r1->bytes().size() != kResponse1Size) __builtin_trap();
        } else if (!command.as<PhotometerCommandDataResponse3>()) {
            __builtin_trap();
        }
        PhotometerCommand copy(command);
        (void)copy.data().toString();
        (void)copy.data().toTabString();
        (void)copy.data().hexDump();
    }
    return 0;
}
