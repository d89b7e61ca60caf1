/*
 * Translates the dimmer mode between the supply's reply words and the point values 0, 1 and 2.
 */
#include "drivers/itech_ac/itech_ac_protocol.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace itech_ac {

bool decodeDimmerMode(const std::string& reply, double& value) {
    std::string lower = reply;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Tested in this order, so a reply containing both "lead" and "trail" gives 1.0.
    if (lower.find("lead") != std::string::npos) {
        value = 1.0;
        return true;
    }
    if (lower.find("trail") != std::string::npos) {
        value = 2.0;
        return true;
    }
    value = 0.0;
    return lower.find("off") != std::string::npos;
}

bool dimmerModeText(double value, std::string& text) {
    // Compared as a double first: converting NaN or a huge value to int
    // would be undefined.
    const double mode = std::trunc(value);
    // The negated test also rejects NaN, whose comparisons are all false; e.g. 2.9 gives "TRAIL",
    // and -0.5 truncates to -0 and gives "OFF".
    if (!(mode >= 0.0 && mode <= 2.0)) return false;
    static const char* const words[] = {"OFF", "LEAD", "TRAIL"};
    text = words[static_cast<int>(mode)];
    return true;
}

}  // namespace itech_ac
