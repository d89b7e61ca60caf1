#pragma once
// What the sphere controller is, as data: the identity its own document
// shows, its one configuration item and its two relays.
namespace sphere {

inline constexpr const char* version = "0.0.1";
inline constexpr const char* name = "OXASphereController";
inline constexpr const char* caption = "Sphere Controller";

// The one item: the port, whatever the document calls it.
inline constexpr const char* portItemName = "serialPort";
inline constexpr const char* portItemCaption = "Serial port";
inline constexpr const char* portItemType = "string";
inline constexpr const char* defaultPort = "COM1";

// Every one-byte write and every one-byte read.
inline constexpr int timeoutMs = 500;
inline constexpr int baudRate = 9600;

struct RelayRow {
    int id;
    const char* name;
    const char* type;
    const char* unit;
    bool readonly;
};

inline constexpr RelayRow relays[] = {
    {0, "Relay 1", "bool", "on/off", false},
    {1, "Relay 2", "bool", "on/off", false},
};

}  // namespace sphere
