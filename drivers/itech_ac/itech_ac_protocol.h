#pragma once
// How the ITECH IT7300 supply speaks, beyond the common SCPI exchanges: the
// replies that carry something other than a number, and the value texts of
// the commands that take words.
#include <string>

namespace itech_ac {

// The reply to "OUTPUT:STATE?": exactly "1" or "on" is on (1.0), "0" or
// "off" is off (0.0); anything else is not understood (false).
bool decodeOutputState(const std::string& reply, double& value);

// The reply to "CONFIG:DIMMER:MODE?", in any case: containing "lead" is 1.0,
// else containing "trail" 2.0, else 0.0, understood only when it contains
// "off".
bool decodeDimmerMode(const std::string& reply, double& value);

// The value text of "OUTPUT:STATE": "1" for any value but 0.0, else "0".
std::string outputStateText(double value);

// The value text of "CONFIG:DIMMER:MODE" for a value truncated toward zero:
// 0 "OFF", 1 "LEAD", 2 "TRAIL". False for anything else, including values
// with no integer truncation at all (NaN, infinities, huge numbers).
bool dimmerModeText(double value, std::string& text);

}  // namespace itech_ac
