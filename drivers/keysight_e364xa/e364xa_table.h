#pragma once
// What a Keysight E364xA DC supply is, as data: its one configuration item
// and its point table, in the order the host sees them.
#include <cstddef>

#include "framework/tables.h"

namespace keysight_e364xa {

inline constexpr const char* caption = "Keysight E364xA Power Supply";
// The second build of the plug-in differs only in this caption.
inline constexpr const char* secondCaption = "Keysight E364xA Power Supply 2";
inline constexpr const char* version = "0.0.2";

// clang-format off
inline constexpr ItemRow items[] = {
    {"visa", "VISA Resource", "string", "", ""},
};

// Ids are the row positions: recall and store of each storage in turn.
inline constexpr PointRow points[] = {
    {"channel", "Select channel", "int", "1,2", "INSTrument:SELect?", "INSTrument:SELect", false, 1.0},
    {"output", "Output", "bool", "true/false", "OUTPUT:STATE?", "OUTPUT:STATE", false, 1.0},
    {"voltageDC", "Set Voltage DC", "float", "V", "SOURce:VOLTage:LEVel:IMMediate:AMPLitude?",
     "SOURce:VOLTage:LEVel:IMMediate:AMPLitude", false, 0.0},
    {"currentDC", "Set Current DC", "float", "A", "SOURce:CURRent:LEVel:IMMediate:AMPLitude?",
     "SOURce:CURRent:LEVel:IMMediate:AMPLitude", false, 0.0},
    {"measureVoltageDC", "Measure Voltage DC", "float", "V", "MEASURE:VOLTage?", "", true, 0.0},
    {"measureCurrentDC", "Measure Current DC", "float", "A", "MEASURE:CURRent?", "", true, 0.0},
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

}  // namespace keysight_e364xa
