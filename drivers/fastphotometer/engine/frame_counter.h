#pragma once

#include <cstdint>

// Unwraps the 16-bit frame counter of the photometer's responses into a
// running frame number and counts the frames that never arrived. The same
// counter twice counts as a full turn of the counter (65535 lost): the
// photometer never repeats one, so it means a whole turn went missing.
struct FrameCounter {
    bool first = true;
    std::uint16_t previous = 0;
    std::uint64_t total = 0;
    std::uint64_t lost = 0;

    std::uint64_t unwrap(std::uint16_t counter) {
        if (first) {
            previous = counter;
            first = false;
            return total;
        }
        const std::uint64_t delta = counter > previous ? static_cast<std::uint64_t>(counter - previous)
                                                       : static_cast<std::uint64_t>(counter) + 65536u - previous;
        total += delta;
        if (delta != 1) lost += delta - 1;
        previous = counter;
        return total;
    }

    void reset() { *this = FrameCounter(); }
};
