#pragma once
// What a Keysight 34460A multimeter is, as data: its one configuration item
// and its point table, in the order the host sees them.
#include <cstddef>

#include "framework/tables.h"

namespace keysight_34460a {

inline constexpr const char* caption = "Keysight 34460A Multimeter";
inline constexpr const char* version = "0.0.1";

// clang-format off
inline constexpr ItemRow items[] = {
    {"visa", "VISA Resource", "string", "", ""},
};

// Ids are the row positions: recall and store of each storage in turn.
inline constexpr PointRow points[] = {
    {"beeper", "Beeper state", "bool", "on/off", "SYSTEM:BEEPER:STATE?", "SYSTEM:BEEPER:STATE", false, 1.0},
    {"measureVoltageDC", "Measure Voltage DC", "float", "V", "MEASure:VOLTage:DC?", "", true, 0.0},
    {"measureVoltageAC", "Measure Voltage AC", "float", "V", "MEASure:VOLTage:AC?", "", true, 0.0},
    {"measureCurrentDC", "Measure Current DC", "float", "A", "MEASure:CURRent:DC?", "", true, 0.0},
    {"measureCurrentAC", "Measure Current AC", "float", "A", "MEASure:CURRent:AC?", "", true, 0.0},
    {"measureFrequency", "Measure Frequency", "float", "Hz", "MEASure:FREQuency?", "", true, 0.0},
    {"measureCapacitance", "Measure Capacitance", "float", "F", "MEASure:CAPacitance?", "", true, 0.0},
    {"recall_1", "Recall Storage 1", "trigger", "", "*RCL 1", "", true, 0.0},
    {"store_1", "Store in Storage 1", "trigger", "", "*SAV 1", "", true, 0.0},
    {"recall_2", "Recall Storage 2", "trigger", "", "*RCL 2", "", true, 0.0},
    {"store_2", "Store in Storage 2", "trigger", "", "*SAV 2", "", true, 0.0},
    {"recall_3", "Recall Storage 3", "trigger", "", "*RCL 3", "", true, 0.0},
    {"store_3", "Store in Storage 3", "trigger", "", "*SAV 3", "", true, 0.0},
    {"recall_4", "Recall Storage 4", "trigger", "", "*RCL 4", "", true, 0.0},
    {"store_4", "Store in Storage 4", "trigger", "", "*SAV 4", "", true, 0.0},
    {"recall_5", "Recall Storage 5", "trigger", "", "*RCL 5", "", true, 0.0},
    {"store_5", "Store in Storage 5", "trigger", "", "*SAV 5", "", true, 0.0},
};
// clang-format on

inline constexpr std::size_t pointCount = sizeof points / sizeof points[0];

}  // namespace keysight_34460a
