/*
 * Builds, as one string, the configuration document that the IT9120 power meter plug-ins are
 * expected to return before any setConfig, so that a test can compare it byte for byte. A local
 * lambda appends one point element per call to a shared string, in id order from 0 to 49. The
 * enclosing document is then put around those points. The `visible` flag switches the document
 * version between 0.0.7 and 0.0.6 and decides whether each point carries a visible attribute;
 * nothing else differs between the two documents.
 */
#pragma once
// The configuration documents of the two ITECH IT9120 power meter plug-ins in
// their defaults, not yet connected, byte for byte, written out row by row.
#include <string>

namespace oxtest {

// `visible`: the oxa_itech_9120_series document, whose points carry the
// attribute; otherwise the older oxa_itech_9121_series one.
inline std::string itechPmFreshDocument(bool visible) {
    // Collects the point elements in call order, so the order of the calls below is the order in
    // the document.
    std::string points;
    // Writes the attributes in a fixed order: id, name, caption, default, unit, type, readonly,
    // then visible only when `visible` is true. A byte-exact comparison fails if any attribute is
    // moved.
    auto point = [&](int id, const std::string& name, const std::string& caption, const std::string& def,
                     const std::string& unit, const std::string& type, bool readonly) {
        points += "<point id=\"" + std::to_string(id) + "\" name=\"" + name + "\" caption=\"" + caption +
                  "\" default=\"" + def + "\" unit=\"" + unit + "\" type=\"" + type + "\" readonly=\"" +
                  (readonly ? "true" : "false") + "\"" + (visible ? " visible=\"true\"" : "") + "/>";
    };
    // Point 0 is the only int point that is read-only; its default is "1", while the measurement
    // points default to "0".
    point(0, "error", "Check system error", "1", "", "int", true);
    point(1, "CURR_AC", "Current AC", "0", "A", "float", true);
    point(2, "CURR_DC", "Current DC", "0", "A", "float", true);
    point(3, "CURR_RMS", "Current RMS", "0", "A", "float", true);
    point(4, "CURR_RMN", "Current RMN", "0", "A", "float", true);
    point(5, "CURR_MN", "Current MN", "0", "A", "float", true);
    point(6, "CURR_INR", "Current Inrush", "0", "A", "float", true);
    point(7, "CURR_MAXP", "Current Max Peak Ipk+", "0", "A", "float", true);
    point(8, "CURR_MINP", "Current Min Peak Ipk-", "0", "A", "float", true);
    point(9, "CURR_PPEAK", "Current Peak Peak Ipp", "0", "A", "float", true);
    point(10, "VOLT_AC", "Voltage AC", "0", "V", "float", true);
    point(11, "VOLT_DC", "Voltage DC", "0", "V", "float", true);
    point(12, "VOLT_RMS", "Voltage RMS", "0", "V", "float", true);
    point(13, "VOLT_RMN", "Voltage RMN", "0", "V", "float", true);
    point(14, "VOLT_MN", "Voltage MN", "0", "V", "float", true);
    point(15, "VOLT_CFAC", "Voltage CF", "0", "V", "float", true);
    point(16, "VOLT_MAXP", "Voltage Max Peak Upk+", "0", "V", "float", true);
    point(17, "VOLT_MINP", "Voltage Min Peak Upk-", "0", "V", "float", true);
    point(18, "VOLT_PPEAK", "Voltage Peak Peak Upp", "0", "V", "float", true);
    point(19, "POW_ACTIVE", "Power Active", "0", "W", "float", true);
    point(20, "POW_APP", "Power Apparent", "0", "VA", "float", true);
    point(21, "POW_REAC", "Power Reactive", "0", "var", "float", true);
    point(22, "POW_PFAC", "Power Factor", "0", "", "float", true);
    point(23, "POW_PHASE", "Power Phase", "0", "", "float", true);
    point(24, "FREQ_SSO", "Frequency Voltage", "0", "Hz", "float", true);
    point(25, "FREQ_CURR", "Frequency Synchrounous Source", "0", "Hz", "float", true);
    point(26, "ENER_SUM", "Energy Active Summarized", "0", "Wh", "float", true);
    point(27, "ENER_POS", "Energy Active Positive", "0", "Wh", "float", true);
    point(28, "ENER_NEG", "Energy Active Negative", "0", "Wh", "float", true);
    // The ARRAY_ points come in a run from 29 to 46, with single values between them. The captions
    // from 33 to 40 end in a space, and that space has to stay for the comparison to match.
    point(29, "ARRAY_HARM_CURR_AMPL", "Table of Harmonic Current Amplitude", "0", "", "float", true);
    point(30, "HARM_CURR_FUND", "Harmonic Current Fundamental", "0", "", "float", true);
    point(31, "HARM_CURR_THAR", "Harmonic Current Total", "0", "%", "float", true);
    point(32, "ARRAY_HARM_CURR_THD", "Table of Harmonic Current Total Distortion THD", "0", "%", "float", true);
    point(33, "ARRAY_HARM_VOLT_AMPL", "Table of Harmonic Voltage Amplitude ", "0", "", "float", true);
    point(34, "HARM_VOLT_FUND", "Harmonic Voltage Fundamental ", "0", "", "float", true);
    point(35, "HARM_VOLT_THAR", "Harmonic Voltage Total ", "0", "%", "float", true);
    point(36, "ARRAY_HARM_VOLT_THD", "Table of Harmonic Voltage Total Distortion THD ", "0", "%", "float", true);
    point(37, "ARRAY_HARM_POW_AMPL", "Table of Harmonic Power Amplitude ", "0", "", "float", true);
    point(38, "HARM_POW_FUND", "Harmonic Power Fundamental ", "0", "", "float", true);
    point(39, "HARM_POW_THAR", "Harmonic Power Total ", "0", "%", "float", true);
    point(40, "ARRAY_HARM_POW_THD", "Table of Harmonic Power Total Distortion THD ", "0", "%", "float", true);
    point(41, "ARRAY_HARM_POW_APP", "Table of Harmonic Apparent Power", "0", "", "float", true);
    point(42, "ARRAY_HARM_POW_REAC", "Table of Harmonic Reactive Power", "0", "", "float", true);
    point(43, "ARRAY_HARM_POW_PFAC", "Table of Harmonic Power Factor", "0", "", "float", true);
    point(44, "ARRAY_HARM_POW_PHAS_UU", "Table of Harmonic Voltage Phase Difference", "0", "", "float", true);
    point(45, "ARRAY_HARM_POW_PHAS_UI", "Table of Harmonic Voltage and Current Phase Difference", "0", "", "float",
          true);
    point(46, "ARRAY_HARM_POW_PHAS_II", "Table of Harmonic Current Phase Difference", "0", "", "float", true);
    // Point 47 is one of only two writable points. It is an int, and its unit text "0-50" gives
    // the index range that point 48 reads through.
    point(47, "HARM_INDEX", "Harmonic Table Index", "0", "0-50", "int", false);
    // Point 48 is read-only. It gives the table entry picked by point 47, so it only makes sense
    // after a write to 47.
    point(48, "HARM_VALUE", "Harmonic Table Value", "0", "", "float", true);
    // Point 49 is the other writable point and the only bool point.
    point(49, "FORCE_READOUT", "Force current value readout", "0", "", "bool", false);
    // The default baud rate here is 9600. Only the version attribute depends on `visible`.
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<oxautomation version=\"") +
           (visible ? "0.0.7" : "0.0.6") +
           "\"><device id=\"0\" name=\"ITech IT9120 series Power Meter\" connected=\"false\">"
           "<configuration>"
           "<item name=\"port\" caption=\"Port\" type=\"string\" unit=\"\">COM1</item>"
           "<item name=\"baudrate\" caption=\"Baudrate\" type=\"int\" unit=\"\">9600</item>"
           "</configuration><points>" +
           points + "</points></device></oxautomation>";
}

}  // namespace oxtest
