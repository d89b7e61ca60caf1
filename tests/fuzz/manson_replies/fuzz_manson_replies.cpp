// What a Manson supply sends back and what the drivers make of a host's
// doubles: the reply token, the status flags and fixed-width fields of every
// point, and the four-digit value fields (any double gives four digits or a
// refusal).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/manson/manson_protocol.h"
#include "drivers/manson_sdp/sdp_protocol.h"
#include "drivers/manson_ssp/ssp_protocol.h"

namespace {

bool fourDigitText(const std::string& text) {
    return text.size() == 4 && text.find_first_not_of("0123456789") == std::string::npos;
}

void encode(double value) {
    std::string digits;
    for (double scale : {10.0, 100.0}) {
        if (Manson::fourDigits(value, scale, digits) && !fourDigitText(digits)) std::abort();
    }
    if (sdp::voltageArgument(value, digits) && !fourDigitText(digits)) std::abort();
    if (sdp::currentArgument(value, digits) && !fourDigitText(digits)) std::abort();
    // The SSP's argument: one preset digit, then the four.
    for (int preset : {-1, 0, 9, 10}) {
        std::string argument;
        if (ssp::valueArgument(preset, value, argument) &&
            (!ssp::presetFits(preset) || argument.size() != 5 || !fourDigitText(argument.substr(1))))
            std::abort();
    }
    int preset = 0;
    if (ssp::presetNumber(value, preset) && !ssp::presetFits(preset)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const std::string token = Manson::firstToken(reply);
    if (token.find_first_of(" \t\r\n") != std::string::npos) std::abort();
    if (token.size() > reply.size()) std::abort();

    for (const std::string& text : {reply, token}) {
        std::string flags;
        if (sdp::statusFlags(text, flags) && (flags.size() != sdp::flagCount || text.size() <= sdp::flagCount))
            std::abort();
        for (const char* point :
             {"output", "lock", "ccmode", "programmedCurrent", "realCurrent", "programmedVoltage", "realVoltage"}) {
            double value = 0.0;
            sdp::decode(point, text, value);
        }
        for (const char* point :
             {"output", "presets", "programmedCurrent", "realCurrent", "programmedVoltage", "realVoltage"}) {
            double value = 0.0;
            ssp::decode(point, text, value);
        }
    }

    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        encode(value);
    }
    return 0;
}
