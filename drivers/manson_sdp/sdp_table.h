#pragma once
// What the Manson SDP series DC supply is, as data: its configuration items
// and its point table, in the order the host sees them.
#include "framework/tables.h"

namespace sdp {

inline constexpr const char* caption = "Manson SDP DC Power Supply";

// clang-format off
// The tolerances only travel in the document: nothing here settles.
inline constexpr ItemRow items[] = {
    {"port", "Port", "string", "", "COM1"},
    {"baudrate", "Baudrate", "int", "", 9600},
    {"address", "Address", "int", "", 0},
    {"voltageTolerance", "Real voltage setting tolerance", "double", "V", 0.01},
    {"currentTolerance", "Real current setting tolerance", "double", "A", 0.01},
};

// Ids are the row positions. The first three are flags of one status query;
// the lock is written with SESS/ENDS, never with its own command word.
inline constexpr PointRow points[] = {
    {"output", "Output", "bool", "on/off", "GPAL", "SOUT", false, 1.0},
    {"lock", "lock panel", "bool", "on/off", "GPAL", "lock", false, 1.0},
    {"ccmode", "current mode", "bool", "on/off", "GPAL", "ccmode", true, 1.0},
    {"programmedCurrent", "Programmed Current", "float", "A", "GETS", "CURR", false, 0.0},
    {"realCurrent", "Real Current", "float", "A", "GETD", "CURR", true, 0.0},
    {"programmedVoltage", "Programed Voltage", "float", "V", "GETS", "VOLT", false, 0.0},
    {"realVoltage", "Real Voltage", "float", "V", "GETD", "VOLT", true, 0.0},
};
// clang-format on

}  // namespace sdp
