// The Maestro's setting frames for any double a host may pass and any
// channel, and the numbers read from any reply bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "drivers/pololu_maestro/maestro_protocol.h"

using namespace pololu_maestro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= sizeof(double) + sizeof(int)) {
        double value;
        int channel;
        std::memcpy(&value, data, sizeof value);
        std::memcpy(&channel, data + sizeof value, sizeof channel);
        // settingFrame must succeed exactly when the value is finite and its truncation fits an
        // int, so NaN, infinities and 3e9 must fail.
        const bool fits =
            std::isfinite(value) && std::trunc(value) >= -2147483648.0 && std::trunc(value) <= 2147483647.0;
        for (Setting setting : {Setting::target, Setting::speed, Setting::acceleration}) {
            // The sentinel shows that a failed build leaves the frame as it was.
            Frame frame = "untouched";
            const bool built = settingFrame(setting, channel, value, frame);
            if (built != fits) std::abort();
            if (!built) {
                if (frame != "untouched") std::abort();
                continue;
            }
            if (frame.size() != 4) std::abort();
            const auto command = static_cast<unsigned char>(frame[0]);
            // Setting commands expect no reply bytes.
            if (replyLength(command) != 0) std::abort();
            if (static_cast<unsigned char>(frame[1]) != (static_cast<unsigned>(channel) & 0xFFu)) std::abort();
            if (static_cast<unsigned char>(frame[2]) > 0x7F) std::abort();
            // Each data byte carries 7 bits, and acceleration's high byte may hold only one, so
            // its value spans 8 bits.
            const unsigned highLimit = setting == Setting::acceleration ? 0x01 : 0x7F;
            if (static_cast<unsigned char>(frame[3]) > highLimit) std::abort();
            // The data bytes are the value's low bits.
            const unsigned bits = static_cast<unsigned>(static_cast<int>(value)) & 0xFFFFu;
            const unsigned sent = static_cast<unsigned char>(frame[2]) | (static_cast<unsigned char>(frame[3]) << 7);
            if (sent != (bits & (setting == Setting::acceleration ? 0xFFu : 0x3FFFu))) std::abort();
        }
    }
    // Up to two reply bytes are read from any input, even an empty one.
    const size_t count = size < 2 ? size : 2;
    const double reply = replyValue(data, count);
    // Whatever the bytes, the reply must be a whole number from 0 to 65535.
    if (reply < 0.0 || reply > 65535.0 || reply != std::floor(reply)) std::abort();
    return 0;
}
