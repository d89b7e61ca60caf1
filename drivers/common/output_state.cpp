/*
 * Maps the supply's output-state reply to 1.0 or 0.0, and any value back to the "1" or "0" text
 * that switches the output.
 */
#include "drivers/common/output_state.h"

namespace drivers {

bool decodeOutputState(const std::string& reply, double& value) {
    if (reply == "1" || reply == "on") {
        value = 1.0;
        return true;
    }
    if (reply == "0" || reply == "off") {
        value = 0.0;
        return true;
    }
    return false;
}

std::string outputStateText(double value) {
    return value != 0.0 ? "1" : "0";
}

}  // namespace drivers
