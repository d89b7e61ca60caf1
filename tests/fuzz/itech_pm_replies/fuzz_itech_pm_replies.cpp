// The decoding of what the ITECH power meter sends back: the harmonic array
// split (never an entry outside 0..50, never more than it says it stored),
// scalar replies; and the harmonic index of any double a host may pass.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/itech_pm/itech_pm_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);

    constexpr double marker = -4242.0;
    double table[64];
    for (double& entry : table) entry = marker;
    const double scale = size % 2 ? 100.0 : 1.0;
    const itech_pm::ArraySplit split = itech_pm::splitHarmonics(reply, scale, table);
    if (split.stored > 51) std::abort();
    if (split.complete != split.failure.empty()) std::abort();
    for (size_t i = split.stored; i < 64; ++i)
        if (std::memcmp(&table[i], &marker, sizeof marker) != 0) std::abort();

    (void)itech_pm::scalarValue(reply, scale);

    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        unsigned index = 99;
        const bool taken = itech_pm::harmonicIndexFor(value, index);
        if (taken == std::isnan(value)) std::abort();
        if (taken && index > 50) std::abort();
    }
    return 0;
}
