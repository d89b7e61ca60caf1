#pragma once
// What a Keysight 34460A multimeter is, as data: its one configuration item
// and its point table, in the order the host sees them.
#include "framework/tables.h"

namespace keysight_34460a {

inline constexpr const char* caption = "Keysight 34460A Multimeter";
inline constexpr const char* version = "0.0.1";

// clang-format off
inline constexpr ItemRow items[] = {
    {"visa", "VISA Resource", "string", "", ""},
};

// Ids are the row positions; the recall and store triggers of storages 1
// to 5 follow them (ids 7 on), added by the device.
inline constexpr PointRow points[] = {
    {"beeper", "Beeper state", "bool", "on/off", "SYSTEM:BEEPER:STATE?", "SYSTEM:BEEPER:STATE", false, 1.0},
    {"measureVoltageDC", "Measure Voltage DC", "float", "V", "MEASure:VOLTage:DC?", "", true, 0.0},
    {"measureVoltageAC", "Measure Voltage AC", "float", "V", "MEASure:VOLTage:AC?", "", true, 0.0},
    {"measureCurrentDC", "Measure Current DC", "float", "A", "MEASure:CURRent:DC?", "", true, 0.0},
    {"measureCurrentAC", "Measure Current AC", "float", "A", "MEASure:CURRent:AC?", "", true, 0.0},
    {"measureFrequency", "Measure Frequency", "float", "Hz", "MEASure:FREQuency?", "", true, 0.0},
    {"measureCapacitance", "Measure Capacitance", "float", "F", "MEASure:CAPacitance?", "", true, 0.0},
};
// clang-format on

}  // namespace keysight_34460a
