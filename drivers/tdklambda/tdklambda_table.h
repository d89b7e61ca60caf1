#pragma once
// What the TDK-Lambda supply is, as data: its configuration items and its
// point table, in the order the host sees them.
#include <cstddef>

#include "framework/tables.h"

namespace tdklambda {

inline constexpr const char* caption = "TDK Lambda Power Supply";
inline constexpr const char* version = "0.0.3";

// clang-format off
inline constexpr ItemRow items[] = {
    {"port", "Port", "string", "", "COM1"},
    {"baudrate", "Baudrate", "int", "", 9600},
    {"deviceID", "Device ID", "int", "", 6},
    {"voltageTolerance", "Real voltage setting tolerance", "double", "V", 0.01},
    {"currentTolerance", "Real current setting tolerance", "double", "A", 0.01},
};

// Ids are the row positions. The real values read the measurement and write
// the programme; reading `reset` resets the instrument.
inline constexpr PointRow points[] = {
    {"output", "Output", "bool", "on/off", "OUT?", "OUT", false, 1.0},
    {"programmedVoltageDC", "Programed Voltage DC", "float", "V", "PV?", "PV", false, 0.0},
    {"programmedCurrentDC", "Programmed Current DC", "float", "A", "PC?", "PC", false, 0.0},
    {"realVoltageDC", "Real Voltage DC", "float", "V", "MV?", "PV", false, 0.0},
    {"realCurrentDC", "Real Current DC", "float", "A", "MC?", "PC", false, 0.0},
    {"foldback", "Foldback", "bool", "on/off", "FLD?", "FLD", false, 0.0},
    {"reset", "Reset", "bool", "", "RST", "RST", true, 0.0},
};
// clang-format on

inline constexpr std::size_t pointCount = sizeof points / sizeof points[0];

}  // namespace tdklambda
