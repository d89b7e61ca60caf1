/*
 * Builds the Manson plug-ins' XML documents as plain strings, so tests can compare them byte for
 * byte. mansonPoint and mansonItem each render one element, mansonDocument wraps items and points
 * in the device envelope, and the SDP and SSP builders combine these into the exact text a fresh
 * plug-in writes. mansonConfig builds the shorter document a host sends back, carrying only item
 * names and values.
 */
#pragma once
// The Manson plug-ins' configuration documents: as a fresh plug-in writes
// them, byte for byte, and as a host sends them back.
#include <string>
#include <vector>

namespace oxtest {

// Attribute order and spacing are fixed: id, name, caption, default, unit, type, readonly. The
// readonly flag renders as "true" or "false". Arguments are pasted in as they are, with no
// escaping.
inline std::string mansonPoint(int id, const std::string& name, const std::string& caption, const std::string& def,
                               const std::string& unit, const std::string& type, bool readonly) {
    return "<point id=\"" + std::to_string(id) + "\" name=\"" + name + "\" caption=\"" + caption + "\" default=\"" +
           def + "\" unit=\"" + unit + "\" type=\"" + type + "\" readonly=\"" + (readonly ? "true" : "false") + "\"/>";
}

inline std::string mansonItem(const std::string& name, const std::string& caption, const std::string& type,
                              const std::string& unit, const std::string& value) {
    // The item's value becomes the element text, not an attribute.
    return "<item name=\"" + name + "\" caption=\"" + caption + "\" type=\"" + type + "\" unit=\"" + unit + "\">" +
           value + "</item>";
}

inline std::string mansonDocument(const std::string& caption, const std::string& items, const std::string& points) {
    // The version "0.0.1", device id 0 and connected="false" are fixed. The caption becomes the
    // device's name attribute.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<oxautomation version=\"0.0.1\"><device id=\"0\" name=\"" +
           caption + "\" connected=\"false\"><configuration>" + items + "</configuration><points>" + points +
           "</points></device></oxautomation>";
}

inline std::string sdpFreshDocument() {
    // Five items, including address, and points 0..6, with ccmode, realCurrent and realVoltage
    // read-only. Captions must stay exactly as the plug-in writes them, since the comparison is
    // byte for byte.
    return mansonDocument("Manson SDP DC Power Supply",
                          mansonItem("port", "Port", "string", "", "COM1") +
                              mansonItem("baudrate", "Baudrate", "int", "", "9600") +
                              mansonItem("address", "Address", "int", "", "0") +
                              mansonItem("voltageTolerance", "Real voltage setting tolerance", "double", "V", "0.01") +
                              mansonItem("currentTolerance", "Real current setting tolerance", "double", "A", "0.01"),
                          mansonPoint(0, "output", "Output", "1", "on/off", "bool", false) +
                              mansonPoint(1, "lock", "lock panel", "1", "on/off", "bool", false) +
                              mansonPoint(2, "ccmode", "current mode", "1", "on/off", "bool", true) +
                              mansonPoint(3, "programmedCurrent", "Programmed Current", "0", "A", "float", false) +
                              mansonPoint(4, "realCurrent", "Real Current", "0", "A", "float", true) +
                              mansonPoint(5, "programmedVoltage", "Programed Voltage", "0", "V", "float", false) +
                              mansonPoint(6, "realVoltage", "Real Voltage", "0", "V", "float", true));
}

inline std::string sspFreshDocument() {
    // No address item; a presets item with unit "[0-3]" and value 3 is added instead. Preset
    // selection takes point 1, so current and voltage sit one id lower than in the SDP document:
    // programmedCurrent is 2 here and 3 there.
    return mansonDocument("Manson SSP DC Power Supply",
                          mansonItem("port", "Port", "string", "", "COM1") +
                              mansonItem("baudrate", "Baudrate", "int", "", "9600") +
                              mansonItem("voltageTolerance", "Real voltage setting tolerance", "double", "V", "0.01") +
                              mansonItem("currentTolerance", "Real current setting tolerance", "double", "A", "0.01") +
                              mansonItem("presets", "Default presets number", "int", "[0-3]", "3"),
                          mansonPoint(0, "output", "Output", "1", "on/off", "bool", false) +
                              mansonPoint(1, "presets", "Preset Selection", "3", "[0-3]", "int", false) +
                              mansonPoint(2, "programmedCurrent", "Programmed Current", "0", "A", "float", false) +
                              mansonPoint(3, "realCurrent", "Real Current", "0", "A", "float", true) +
                              mansonPoint(4, "programmedVoltage", "Programed Voltage", "0", "V", "float", false) +
                              mansonPoint(5, "realVoltage", "Real Voltage", "0", "V", "float", true));
}

// What a host sends back: the items it names, by name and value (the
// plug-ins match an item by the name it contains).
inline std::string mansonConfig(const std::vector<std::pair<std::string, std::string>>& items) {
    // No version, id or name attributes and no points section; each item carries only its name.
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<oxautomation><device><configuration>";
    // Items are written in the order given. The fixture's configure inserts the port pair first.
    for (const auto& [name, value] : items) xml += "<item name=\"" + name + "\">" + value + "</item>";
    return xml + "</configuration></device></oxautomation>";
}

}  // namespace oxtest
