// The decoding of what an ITECH supply sends back: error-queue lines, number
// replies, output-state and dimmer-mode replies; and the dimmer-mode text of
// any double a host may pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/common/output_state.h"
#include "drivers/itech_ac/itech_ac_protocol.h"
#include "framework/scpi_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);

    for (bool messageRequired : {false, true}) {
        oxa::scpi::ErrorLine parsed;
        if (oxa::scpi::parseErrorLine(line, messageRequired, parsed)) {
            // A parsed line is exactly its code, a comma and its message.
            if (parsed.code + "," + parsed.message != line) std::abort();
            if (messageRequired && parsed.message.empty()) std::abort();
            int code = oxa::scpi::errorCode(parsed.code);
            if (code == 0 && parsed.code.find_first_not_of("-0") != std::string::npos) std::abort();
        }
    }
    (void)oxa::scpi::leadingNumber(line);

    double value = 0.0;
    if (drivers::decodeOutputState(line, value) && value != 0.0 && value != 1.0) std::abort();
    itech_ac::decodeDimmerMode(line, value);
    if (value != 0.0 && value != 1.0 && value != 2.0) std::abort();

    if (size >= sizeof(double)) {
        double mode;
        std::memcpy(&mode, data, sizeof mode);
        std::string text;
        if (itech_ac::dimmerModeText(mode, text) && text != "OFF" && text != "LEAD" && text != "TRAIL") std::abort();
    }
    return 0;
}
