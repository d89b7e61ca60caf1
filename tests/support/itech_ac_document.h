#pragma once
// The configuration documents of the ITECH IT7300 AC supply plug-in: in its
// defaults, not yet connected, byte for byte; and as a host sends it back.
#include <string>
#include <utility>
#include <vector>

namespace oxtest {

// The document of a plug-in in its defaults, not yet connected.
inline std::string itechAcFreshDocument() {
    auto point = [](int id, const std::string& name, const std::string& caption, const std::string& def,
                    const std::string& unit, const std::string& type, bool readonly) {
        return "<point id=\"" + std::to_string(id) + "\" name=\"" + name + "\" caption=\"" + caption + "\" default=\"" +
               def + "\" unit=\"" + unit + "\" type=\"" + type + "\" readonly=\"" + (readonly ? "true" : "false") +
               "\"/>";
    };
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<oxautomation version=\"0.0.5\">"
           "<device id=\"0\" name=\"ITech IT7300 series Power Supply\" connected=\"false\">"
           "<configuration>"
           "<item name=\"port\" caption=\"Port\" type=\"string\" unit=\"\">COM1</item>"
           "<item name=\"baudrate\" caption=\"Baudrate\" type=\"int\" unit=\"\">9600</item>"
           "<item name=\"voltageTolerance\" caption=\"Real voltage setting tolerance\" type=\"double\" unit=\"V\">"
           "0.10000000000000001</item>"
           "</configuration><points>" +
           point(0, "output", "Output", "1", "on/off", "bool", false) +
           point(1, "realCurrent", "Real Current", "0", "A", "float", true) +
           point(2, "programmedVoltage", "Programed Voltage", "0", "V", "float", false) +
           point(3, "realVoltage", "Real Voltage", "0", "V", "float", false) +
           point(4, "realPower", "Real Power", "0", "W", "float", true) +
           point(5, "apparentPower", "Apparent Power", "0", "VA", "float", true) +
           point(6, "powerFactor", "Power Factor", "0", "", "float", true) +
           point(7, "phaseAngle", "Phase Angle", "0", "deg", "float", false) +
           point(8, "frequency", "Frequency", "0", "Hz", "float", false) +
           point(9, "dimmerMode", "Dimmer mode", "0", "1-LEAD,2-TRAIL,0-OFF", "int", false) +
           point(10, "dimmerPhase", "Dimmer phase", "0", "angle", "float", false) + "</points></device></oxautomation>";
}

// What a host sends back: the items it names, by name and value.
inline std::string itechAcConfig(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<oxautomation><device><configuration>";
    for (const auto& [name, value] : items) xml += "<item name=\"" + name + "\">" + value + "</item>";
    return xml + "</configuration></device></oxautomation>";
}

}  // namespace oxtest
