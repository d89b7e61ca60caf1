/*
 * Decodes SDP reply tokens by point name and formats the arguments of lock, output, voltage and
 * current writes.
 */
#include "drivers/manson_sdp/sdp_protocol.h"

#include "drivers/manson/manson_protocol.h"

namespace sdp {

bool statusFlags(const std::string& token, std::string& flags) {
    // A token needs at least 15 characters, and only its last 14 are checked and kept.
    if (token.size() < flagCount + 1) return false;
    const std::string tail = token.substr(token.size() - flagCount);
    if (tail.find_first_not_of("01") != std::string::npos) return false;
    flags = tail;
    return true;
}

bool decode(const std::string& pointName, const std::string& token, double& value) {
    if (pointName == "output" || pointName == "lock" || pointName == "ccmode") {
        std::string flags;
        if (!statusFlags(token, flags)) return false;
        if (pointName == "output")
            value = flags[outputFlag] == '1' ? 1.0 : 0.0;
        else if (pointName == "lock")
            value = flags[lockFlag] == '0' ? 1.0 : 0.0;
        else
            value = flags[regulationFlag] == '0' ? 1.0 : 0.0;
        return true;
    }
    // GETS "120150" gives 120/10 = 12.0 V for programmedVoltage and 150/100 = 1.50 A for
    // programmedCurrent.
    if (pointName == "programmedVoltage") return Manson::fixedField(token, 0, 3, 10.0, value);
    if (pointName == "programmedCurrent") return Manson::fixedField(token, 3, 3, 100.0, value);
    // GETD "12001500" gives 1200/100 = 12.00 V and 1500/1000 = 1.500 A.
    if (pointName == "realVoltage") return Manson::fixedField(token, 0, 4, 100.0, value);
    if (pointName == "realCurrent") return Manson::fixedField(token, 4, 4, 1000.0, value);
    // Names that are not listed above never decode.
    return false;
}

std::string lockWord(double value) {
    // A value of 0, a negative value or NaN gives ENDS.
    return value > 0 ? "SESS" : "ENDS";
}

std::string outputArgument(double value) {
    return value != 0.0 ? "00" : "01";
}

bool voltageArgument(double volts, std::string& argument) {
    // 30.0 V gives "0300"; 1000 V gives a figure of 10000.5, too large for four digits, so the
    // call returns false.
    return Manson::fourDigits(volts, 10.0, argument);
}

bool currentArgument(double amperes, std::string& argument) {
    return Manson::fourDigits(amperes, 100.0, argument);
}

}  // namespace sdp
