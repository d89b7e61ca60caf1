#pragma once
// What the Pololu Maestro servo controller is, as data: its configuration
// items and its point table, in the order the host sees them.
#include <cstddef>

#include "framework/tables.h"

namespace pololu_maestro {

inline constexpr const char* caption = "Qerno PololuMaestro Servo Controller";
inline constexpr const char* version = "0.0.1";

// The point table is built for this many channels, once, at load; a
// configured channel count lands in its item only.
inline constexpr int constructionChannels = 12;

// Every single write and every single byte of a reply.
inline constexpr int timeoutMs = 500;

// The port always runs at this rate: there is no baud-rate item.
inline constexpr int baudRate = 19200;

// clang-format off
inline constexpr ItemRow items[] = {
    {"port", "Pololu Command Port", "string", "", "COM1"},
    {"channels", "Number of channels", "int", "", constructionChannels},
};

// Ids 0-2; the device dispatches on the names. "unsinged int" is the type
// hosts have always been shown.
inline constexpr PointRow fixedPoints[] = {
    {"get_moving_state", "Get Moving State", "double", "", "", "", true, 0.0},
    {"get_errors", "Get Errors", "unsinged int", "", "", "", true, 0.0},
    {"go_home", "Go Home", "bool", "trigger", "", "", true, 0.0},
};

// Repeated per channel n from id 3 on (3 + 3n, 4 + 3n, 5 + 3n), "%1%" in the
// name and caption standing for n. Reading any of them reads the channel's
// position.
inline constexpr PointRow channelPoints[] = {
    {"set_target_%1%", "Target %1%", "double", "", "", "", false, 0.0},
    {"set_speed_%1%", "Set Speed %1%", "double", "", "", "", false, 0.0},
    {"set_acceleration_%1%", "Set Acceleration %1%", "double", "", "", "", false, 0.0},
};
// clang-format on

}  // namespace pololu_maestro
