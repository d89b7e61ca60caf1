#pragma once
// What the ITECH IT6300/IT6700 and IT6333B DC supplies are, as data: their
// configuration items and their point table, in the order the host sees
// them. Both builds of the driver share them.
#include <cstddef>

#include "framework/tables.h"

namespace itech_dc {

// clang-format off
inline constexpr ItemRow items[] = {
    {"port", "Port", "string", "", "COM1"},
    {"baudrate", "Baudrate", "int", "", 115200},
    {"voltageTolerance", "Real voltage setting tolerance", "double", "V", 0.1},
};

// Ids are the row positions. realCurrent and realVoltage read the measured
// value but write the programmed one.
inline constexpr PointRow points[] = {
    {"output", "Output", "bool", "on/off", "OUTPUT:STATE?", "OUTPUT:STATE", false, 1.0},
    {"channel", "Channel", "int", "1,2,3", "INSTRUMENT:NSELECT?", "INSTRUMENT:NSELECT", false, 1.0},
    {"programmedCurrent", "Programmed Current", "float", "A", "SOURCE:CURRENT?", "SOURCE:CURRENT", false, 0.0},
    {"realCurrent", "Real Current", "float", "A", "MEASURE:SCALAR:CURRENT:DC?", "SOURCE:CURRENT", false, 0.0},
    {"programmedVoltage", "Programed Voltage", "float", "V", "SOURCE:VOLTAGE?", "SOURCE:VOLTAGE", false, 0.0},
    {"realVoltage", "Real Voltage", "float", "V", "MEASURE:SCALAR:VOLTAGE:DC?", "SOURCE:VOLTAGE", false, 0.0},
};
// clang-format on

inline constexpr std::size_t pointCount = sizeof points / sizeof points[0];

}  // namespace itech_dc
