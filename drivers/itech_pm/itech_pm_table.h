/*
 * The power meter's data: one caption, two Build variants that differ in version and timeout, the
 * size of its harmonic arrays, two configuration items, and fifty point rows whose ids are their
 * positions. The rows use the same PointRow layout as the AC and DC tables: name, caption, type,
 * unit, getCommand, setCommand, a flag, and a number. Almost every row reads through a
 * "MEASURE:SCALAR" query. The first row reads "SYSTEM:ERROR?", and the last three (HARM_INDEX,
 * HARM_VALUE and FORCE_READOUT) have no commands at all. Both builds share every row, so a change
 * here reaches both plug-ins.
 */
#pragma once
// What the ITECH IT9120 series power meter is, as data: the two builds of its
// plug-in, its configuration items and its point table, in the order the host
// sees them.
#include <cstddef>

#include "framework/tables.h"

namespace itech_pm {

// Shared by both builds: unlike the DC Build, this Build has no caption of its own.
inline constexpr const char* caption = "ITech IT9120 series Power Meter";

// What differs between the two plug-ins built from the one device class
// (besides the framework profile, chosen in CMake).
struct Build {
    // The version each plug-in reports; the two builds carry different strings.
    const char* version;
    // Applies to each write and read that has a timeout. The two builds differ tenfold, 1000 ms
    // against 10000 ms.
    int timeoutMs;  // each timed write and read
};
// The newer build, with the one-second timeout.
inline constexpr Build it9120{"0.0.7", 1000};   // oxa_itech_9120_series
// The older build, which waits up to ten seconds on each exchange.
inline constexpr Build it9121{"0.0.6", 10000};  // oxa_itech_9121_series, the older build

// The harmonic arrays hold the fundamental and 50 harmonics.
inline constexpr unsigned harmonicEntries = 51;
// 50 is the highest index harmonicIndexFor returns and the last table entry splitHarmonics writes,
// so a table of harmonicEntries doubles is never overrun.
inline constexpr unsigned maxHarmonicIndex = harmonicEntries - 1;

// clang-format off
inline constexpr ItemRow items[] = {
    {"port", "Port", "string", "", "COM1"},
    {"baudrate", "Baudrate", "int", "", 9600},
};

// Ids are the row positions. The captions of rows 33-40 end in a blank, rows
// 10-11 query "VOLT:" where 12-18 query "VOLTAGE:", and the names of rows 24
// and 25 do not follow their commands: all as the meter's users know them.
inline constexpr PointRow points[] = {
    {"error", "Check system error", "int", "", "SYSTEM:ERROR?", "", true, 1.0},
    {"CURR_AC", "Current AC", "float", "A", "MEASURE:SCALAR:CURRENT:AC?", "", true, 0.0},
    {"CURR_DC", "Current DC", "float", "A", "MEASURE:SCALAR:CURRENT:DC?", "", true, 0.0},
    {"CURR_RMS", "Current RMS", "float", "A", "MEASURE:SCALAR:CURRENT:RMS?", "", true, 0.0},
    {"CURR_RMN", "Current RMN", "float", "A", "MEASURE:SCALAR:CURRENT:RMN?", "", true, 0.0},
    {"CURR_MN", "Current MN", "float", "A", "MEASURE:SCALAR:CURRENT:MN?", "", true, 0.0},
    {"CURR_INR", "Current Inrush", "float", "A", "MEASURE:SCALAR:CURRENT:INR?", "", true, 0.0},
    {"CURR_MAXP", "Current Max Peak Ipk+", "float", "A", "MEASURE:SCALAR:CURRENT:MAXP?", "", true, 0.0},
    {"CURR_MINP", "Current Min Peak Ipk-", "float", "A", "MEASURE:SCALAR:CURRENT:MINP?", "", true, 0.0},
    {"CURR_PPEAK", "Current Peak Peak Ipp", "float", "A", "MEASURE:SCALAR:CURRENT:PPEAK?", "", true, 0.0},
    {"VOLT_AC", "Voltage AC", "float", "V", "MEASURE:SCALAR:VOLT:AC?", "", true, 0.0},
    {"VOLT_DC", "Voltage DC", "float", "V", "MEASURE:SCALAR:VOLT:DC?", "", true, 0.0},
    {"VOLT_RMS", "Voltage RMS", "float", "V", "MEASURE:SCALAR:VOLTAGE:RMS?", "", true, 0.0},
    {"VOLT_RMN", "Voltage RMN", "float", "V", "MEASURE:SCALAR:VOLTAGE:RMN?", "", true, 0.0},
    {"VOLT_MN", "Voltage MN", "float", "V", "MEASURE:SCALAR:VOLTAGE:MN?", "", true, 0.0},
    {"VOLT_CFAC", "Voltage CF", "float", "V", "MEASURE:SCALAR:VOLTAGE:CFAC?", "", true, 0.0},
    {"VOLT_MAXP", "Voltage Max Peak Upk+", "float", "V", "MEASURE:SCALAR:VOLTAGE:MAXP?", "", true, 0.0},
    {"VOLT_MINP", "Voltage Min Peak Upk-", "float", "V", "MEASURE:SCALAR:VOLTAGE:MINP?", "", true, 0.0},
    {"VOLT_PPEAK", "Voltage Peak Peak Upp", "float", "V", "MEASURE:SCALAR:VOLTAGE:PPEAK?", "", true, 0.0},
    {"POW_ACTIVE", "Power Active", "float", "W", "MEASURE:SCALAR:POWER:ACTIVE?", "", true, 0.0},
    {"POW_APP", "Power Apparent", "float", "VA", "MEASURE:SCALAR:POWER:APPARENT?", "", true, 0.0},
    {"POW_REAC", "Power Reactive", "float", "var", "MEASURE:SCALAR:POWER:REAC?", "", true, 0.0},
    {"POW_PFAC", "Power Factor", "float", "", "MEASURE:SCALAR:POWER:PFAC?", "", true, 0.0},
    {"POW_PHASE", "Power Phase", "float", "", "MEASURE:SCALAR:POWER:PHASE?", "", true, 0.0},
    {"FREQ_SSO", "Frequency Voltage", "float", "Hz", "MEASURE:SCALAR:FREQ:VOLT?", "", true, 0.0},
    {"FREQ_CURR", "Frequency Synchrounous Source", "float", "Hz", "MEASURE:SCALAR:FREQ:SSO?", "", true, 0.0},
    {"ENER_SUM", "Energy Active Summarized", "float", "Wh", "MEASURE:SCALAR:ENER:SUM?", "", true, 0.0},
    {"ENER_POS", "Energy Active Positive", "float", "Wh", "MEASURE:SCALAR:ENER:POS?", "", true, 0.0},
    {"ENER_NEG", "Energy Active Negative", "float", "Wh", "MEASURE:SCALAR:ENER:NEG?", "", true, 0.0},
    {"ARRAY_HARM_CURR_AMPL", "Table of Harmonic Current Amplitude", "float", "", "MEASURE:SCALAR:HARM:CURR:AMPL?", "", true, 0.0},
    {"HARM_CURR_FUND", "Harmonic Current Fundamental", "float", "", "MEASURE:SCALAR:HARM:CURR:FUND?", "", true, 0.0},
    {"HARM_CURR_THAR", "Harmonic Current Total", "float", "%", "MEASURE:SCALAR:HARM:CURR:THAR?", "", true, 0.0},
    {"ARRAY_HARM_CURR_THD", "Table of Harmonic Current Total Distortion THD", "float", "%", "MEASURE:SCALAR:HARM:CURR:THD?", "", true, 0.0},
    {"ARRAY_HARM_VOLT_AMPL", "Table of Harmonic Voltage Amplitude ", "float", "", "MEASURE:SCALAR:HARM:VOLT:AMPL?", "", true, 0.0},
    {"HARM_VOLT_FUND", "Harmonic Voltage Fundamental ", "float", "", "MEASURE:SCALAR:HARM:VOLT:FUND?", "", true, 0.0},
    {"HARM_VOLT_THAR", "Harmonic Voltage Total ", "float", "%", "MEASURE:SCALAR:HARM:VOLT:THAR?", "", true, 0.0},
    {"ARRAY_HARM_VOLT_THD", "Table of Harmonic Voltage Total Distortion THD ", "float", "%", "MEASURE:SCALAR:HARM:VOLT:THD?", "", true, 0.0},
    {"ARRAY_HARM_POW_AMPL", "Table of Harmonic Power Amplitude ", "float", "", "MEASURE:SCALAR:HARM:POW:AMPL?", "", true, 0.0},
    {"HARM_POW_FUND", "Harmonic Power Fundamental ", "float", "", "MEASURE:SCALAR:HARM:POW:FUND?", "", true, 0.0},
    {"HARM_POW_THAR", "Harmonic Power Total ", "float", "%", "MEASURE:SCALAR:HARM:POW:THAR?", "", true, 0.0},
    {"ARRAY_HARM_POW_THD", "Table of Harmonic Power Total Distortion THD ", "float", "%", "MEASURE:SCALAR:HARM:POW:THD?", "", true, 0.0},
    {"ARRAY_HARM_POW_APP", "Table of Harmonic Apparent Power", "float", "", "MEASURE:SCALAR:HARM:POW:APP?", "", true, 0.0},
    {"ARRAY_HARM_POW_REAC", "Table of Harmonic Reactive Power", "float", "", "MEASURE:SCALAR:HARM:POW:REAC?", "", true, 0.0},
    {"ARRAY_HARM_POW_PFAC", "Table of Harmonic Power Factor", "float", "", "MEASURE:SCALAR:HARM:POW:PFAC?", "", true, 0.0},
    {"ARRAY_HARM_POW_PHAS_UU", "Table of Harmonic Voltage Phase Difference", "float", "", "MEASURE:SCALAR:HARM:POW:PHASE:UU?", "", true, 0.0},
    {"ARRAY_HARM_POW_PHAS_UI", "Table of Harmonic Voltage and Current Phase Difference", "float", "", "MEASURE:SCALAR:HARM:POW:PHASE:UI?", "", true, 0.0},
    {"ARRAY_HARM_POW_PHAS_II", "Table of Harmonic Current Phase Difference", "float", "", "MEASURE:SCALAR:HARM:POW:PHASE:II?", "", true, 0.0},
    {"HARM_INDEX", "Harmonic Table Index", "int", "0-50", "", "", false, 0.0},
    {"HARM_VALUE", "Harmonic Table Value", "float", "", "", "", true, 0.0},
    {"FORCE_READOUT", "Force current value readout", "bool", "", "", "", false, 0.0},
};
// clang-format on

inline constexpr std::size_t pointCount = sizeof points / sizeof points[0];
// This counts the rows at compile time, so adding or removing a row fails the build until the
// count is changed. Because ids are positions, a row inserted mid-table shifts the id of every row
// after it, including HARM_INDEX, HARM_VALUE and FORCE_READOUT at 47 to 49.
static_assert(pointCount == 50, "the meter publishes 50 points");

}  // namespace itech_pm
