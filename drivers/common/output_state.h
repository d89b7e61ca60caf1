#pragma once
// The output switch as the ITECH supplies (AC and DC) report it, and the
// value text every supply here sends to switch it.
#include <string>

namespace drivers {

// The reply to "OUTPUT:STATE?": exactly "1" or "on" is on (1.0), "0" or
// "off" is off (0.0); anything else is not understood (false).
bool decodeOutputState(const std::string& reply, double& value);

// The value text that switches an output: "1" for any value but 0.0 (NaN
// included), else "0".
std::string outputStateText(double value);

}  // namespace drivers
