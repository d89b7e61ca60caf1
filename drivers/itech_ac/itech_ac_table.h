#pragma once
// What the ITECH IT7300 series AC supply is, as data: its configuration items
// and its point table, in the order the host sees them.
#include <cstddef>

#include "framework/tables.h"

namespace itech_ac {

inline constexpr const char* caption = "ITech IT7300 series Power Supply";
inline constexpr const char* version = "0.0.5";

// clang-format off
inline constexpr ItemRow items[] = {
    {"port", "Port", "string", "", "COM1"},
    {"baudrate", "Baudrate", "int", "", 9600},
    {"voltageTolerance", "Real voltage setting tolerance", "double", "V", 0.1},
};

// Ids are the row positions. realVoltage and frequency read the measured
// value but write the programmed one.
inline constexpr PointRow points[] = {
    {"output", "Output", "bool", "on/off", "OUTPUT:STATE?", "OUTPUT:STATE", false, 1.0},
    {"realCurrent", "Real Current", "float", "A", "MEASURE:SCALAR:CURRENT:AC?", "", true, 0.0},
    {"programmedVoltage", "Programed Voltage", "float", "V", "SOURCE:VOLTAGE?", "SOURCE:VOLTAGE", false, 0.0},
    {"realVoltage", "Real Voltage", "float", "V", "MEASURE:SCALAR:VOLTAGE:AC?", "SOURCE:VOLTAGE", false, 0.0},
    {"realPower", "Real Power", "float", "W", "MEASURE:SCALAR:POWER:AC:REAL?", "", true, 0.0},
    {"apparentPower", "Apparent Power", "float", "VA", "MEASURE:SCALAR:POWER:AC:APPARENT?", "", true, 0.0},
    {"powerFactor", "Power Factor", "float", "", "MEASURE:SCALAR:POWER:AC:PFACTOR?", "", true, 0.0},
    {"phaseAngle", "Phase Angle", "float", "deg", "SOURCE:PHASE:START?", "SOURCE:PHASE:START", false, 0.0},
    {"frequency", "Frequency", "float", "Hz", "MEASURE:SCALAR:FREQUENCY?", "SOURCE:FREQUENCY:IMMEDIATE", false, 0.0},
    {"dimmerMode", "Dimmer mode", "int", "1-LEAD,2-TRAIL,0-OFF", "CONFIG:DIMMER:MODE?", "CONFIG:DIMMER:MODE", false, 0.0},
    {"dimmerPhase", "Dimmer phase", "float", "angle", "SOURCE:DIMMER:PHASE?", "SOURCE:DIMMER:PHASE", false, 0.0},
};
// clang-format on

inline constexpr std::size_t pointCount = sizeof points / sizeof points[0];

}  // namespace itech_ac
