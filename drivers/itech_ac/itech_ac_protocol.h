#pragma once
// How the ITECH IT7300 supply speaks, beyond the common SCPI exchanges and
// the output state (drivers/common/output_state.h): the dimmer mode's reply
// and value texts.
#include <string>

namespace itech_ac {

// The reply to "CONFIG:DIMMER:MODE?", in any case: containing "lead" is 1.0,
// else containing "trail" 2.0, else 0.0, understood only when it contains
// "off".
bool decodeDimmerMode(const std::string& reply, double& value);

// The value text of "CONFIG:DIMMER:MODE" for a value truncated toward zero:
// 0 "OFF", 1 "LEAD", 2 "TRAIL". False for anything else, including values
// with no integer truncation at all (NaN, infinities, huge numbers).
bool dimmerModeText(double value, std::string& text);

}  // namespace itech_ac
