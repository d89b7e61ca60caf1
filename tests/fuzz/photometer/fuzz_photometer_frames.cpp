// The photometer's frame scanner and decoder on arbitrary bytes, fed in
// reads of the sizes the input itself chooses, as the port delivers them.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "photometer/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ostringstream diagnostics;
    std::size_t traces = 0;
    corvane::FrameDecoder decoder("FUZZ-R482", diagnostics, [&](const std::string&) { ++traces; });
    corvane::InputBuffer input;
    corvane::FrameEvent event;
    std::size_t at = 0;
    while (at < size) {
        // The first byte of each read gives its length (1..64).
        const std::size_t length = std::min<std::size_t>(size - at, 1 + data[at] % 64);
        input.append(data + at, length);
        at += length;
        while (decoder.next(input, event)) {
            if (event.kind == corvane::FrameEvent::Kind::measurement && event.record.deviceSerial[254] != '\0')
                __builtin_trap();
        }
        // What stays behind is less than a frame.
        if (input.size() >= corvane::measurementFrameSize) __builtin_trap();
    }
    return 0;
}
