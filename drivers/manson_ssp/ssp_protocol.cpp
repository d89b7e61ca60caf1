/*
 * Converts SSP point values into the argument texts the supply expects and reads numbers back out
 * of its reply tokens, choosing the field by point name. Fixed-width field reading and four-digit
 * formatting come from the shared Manson helpers, and every request carrying a preset is checked
 * to hold one digit.
 */
#include "drivers/manson_ssp/ssp_protocol.h"

#include "drivers/manson/manson_protocol.h"
#include "framework/scpi_reply.h"

namespace ssp {

bool presetFits(int preset) {
    return preset >= 0 && preset <= 9;
}

bool presetNumber(double value, int& preset) {
    // -1 < value < 10 truncates to 0..9; NaN fails the comparison.
    if (!(value > -1.0 && value < 10.0)) return false;
    preset = static_cast<int>(value);
    return true;
}

bool decode(const std::string& pointName, const std::string& token, double& value) {
    if (pointName == "output") return Manson::fixedField(token, 0, 1, 1.0, value);
    // Voltage is the first four characters of the token and current the next four, both in
    // hundredths, as GETS and GETD return them.
    if (pointName == "programmedVoltage" || pointName == "realVoltage")
        return Manson::fixedField(token, 0, 4, 100.0, value);
    if (pointName == "programmedCurrent" || pointName == "realCurrent")
        return Manson::fixedField(token, 4, 4, 100.0, value);
    // Any other name, which in this table is the preset selection, takes the number at the start
    // of the whole token.
    value = oxa::scpi::leadingNumber(token);  // the selected preset: the whole token
    return true;
}

std::string outputArgument(double value) {
    return value != 0.0 ? "1" : "0";
}

bool valueArgument(int preset, double value, std::string& argument) {
    std::string digits;
    if (!presetFits(preset) || !Manson::fourDigits(value, 100.0, digits)) return false;
    argument = std::to_string(preset) + digits;
    return true;
}

}  // namespace ssp
