// The decoding of what the serial supplies send back: the ITECH error-queue
// lines, number replies, output-state and dimmer-mode replies, the
// TDK-Lambda replies (cut, acknowledgement, switch); and what any double a
// host may pass becomes (dimmer mode, channel, switch text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/common/output_state.h"
#include "drivers/itech_ac/itech_ac_protocol.h"
#include "drivers/itech_dc/itech_dc_protocol.h"
#include "drivers/tdklambda/tdklambda_reply.h"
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

    // A TDK-Lambda reply: never holds a line feed, never starts with one,
    // and is a piece of what was received.
    const std::string reply = tdklambda::replyText(line);
    if (reply.find('\n') != std::string::npos) std::abort();
    if (line.find(reply) == std::string::npos) std::abort();
    if (tdklambda::acknowledged(reply) && reply.find("OK") == std::string::npos) std::abort();
    const double state = tdklambda::switchValue(reply);
    if (state != 0.0 && state != 1.0) std::abort();
    if (!reply.empty() && line.find_first_not_of('\n') == std::string::npos) std::abort();
    (void)oxa::scpi::leadingNumber(reply);

    if (size >= sizeof(double)) {
        double mode;
        std::memcpy(&mode, data, sizeof mode);
        std::string text;
        if (itech_ac::dimmerModeText(mode, text) && text != "OFF" && text != "LEAD" && text != "TRAIL") std::abort();
        if (itech_dc::channelInRange(mode) && !(mode >= 1.0 && mode <= 3.0)) std::abort();
        const std::string switchText = drivers::outputStateText(mode);
        if (switchText != (mode != 0.0 ? "1" : "0")) std::abort();
    }
    return 0;
}
