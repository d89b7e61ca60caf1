#pragma once
// What the Manson SSP series DC supply is, as data: its configuration items
// and its point table, in the order the host sees them.
#include "framework/tables.h"

namespace ssp {

inline constexpr const char* caption = "Manson SSP DC Power Supply";

// clang-format off
// `presets` is the preset every voltage and current request carries; its
// unit only tells the host the usual range. The tolerances only travel in
// the document: nothing here settles.
inline constexpr ItemRow items[] = {
    {"port", "Port", "string", "", "COM1"},
    {"baudrate", "Baudrate", "int", "", 9600},
    {"voltageTolerance", "Real voltage setting tolerance", "double", "V", 0.01},
    {"currentTolerance", "Real current setting tolerance", "double", "A", 0.01},
    {"presets", "Default presets number", "int", "[0-3]", 3},
};

// Ids are the row positions.
inline constexpr PointRow points[] = {
    {"output", "Output", "bool", "on/off", "GOUT", "SOUT", false, 1.0},
    {"presets", "Preset Selection", "int", "[0-3]", "GABC", "SABC", false, 3.0},
    {"programmedCurrent", "Programmed Current", "float", "A", "GETS", "CURR", false, 0.0},
    {"realCurrent", "Real Current", "float", "A", "GETD", "CURR", true, 0.0},
    {"programmedVoltage", "Programed Voltage", "float", "V", "GETS", "VOLT", false, 0.0},
    {"realVoltage", "Real Voltage", "float", "V", "GETD", "VOLT", true, 0.0},
};
// clang-format on

}  // namespace ssp
