#pragma once
// What a Keysight E364xA DC supply is, as data: its one configuration item
// and its point table, in the order the host sees them.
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

// Ids are the row positions; the recall and store triggers of storages 1
// to 5 follow them (ids 6 on), added by the device.
inline constexpr PointRow points[] = {
    {"channel", "Select channel", "int", "1,2", "INSTrument:SELect?", "INSTrument:SELect", false, 1.0},
    {"output", "Output", "bool", "true/false", "OUTPUT:STATE?", "OUTPUT:STATE", false, 1.0},
    {"voltageDC", "Set Voltage DC", "float", "V", "SOURce:VOLTage:LEVel:IMMediate:AMPLitude?",
     "SOURce:VOLTage:LEVel:IMMediate:AMPLitude", false, 0.0},
    {"currentDC", "Set Current DC", "float", "A", "SOURce:CURRent:LEVel:IMMediate:AMPLitude?",
     "SOURce:CURRent:LEVel:IMMediate:AMPLitude", false, 0.0},
    {"measureVoltageDC", "Measure Voltage DC", "float", "V", "MEASURE:VOLTage?", "", true, 0.0},
    {"measureCurrentDC", "Measure Current DC", "float", "A", "MEASURE:CURRent?", "", true, 0.0},
};
// clang-format on

}  // namespace keysight_e364xa
