/*
 * Describes the fast photometer plug-in as constant data: a caption and version string, the
 * configuration item rows, and the point rows. PointId names each point row by its position, so an
 * id's numeric value is the row index. The static_assert ties the number of ids to the number of
 * rows, so adding a row without an id, or an id without a row, fails to compile. Only the count is
 * checked, so the order of ids must be kept in step with the rows by hand.
 */
#pragma once
// What the fast photometer plug-in is, as data: its configuration items and
// its point table, in the order the host sees them.
#include <cstddef>

#include "framework/tables.h"

namespace fastphotometer {

// Plain constants; nothing in this file reads them.
inline constexpr const char* caption = "OXFastPhotometer";
inline constexpr const char* version = "1.6.0";

// clang-format off
inline constexpr ItemRow items[] = {
    {"serial", "USB serial number", "string", "", ""},
    {"port", "COM port number", "int", "", 0},
    {"tcp_address", "TCP/IP address", "string", "", ""},
    {"tcp_port", "TCP/IP port number", "int", "", 0},
    {"mode", "Measurement mode (1 - 1kHz, 2 - 10kHz, 3 - 100kHz, 4 - 125kHz)", "int", "", 4},
    {"average_samples", "Number of samples to average", "int", "", 12500},
    {"collect_samples", "Number of samples to collect", "int", "", 12500},
    {"measurement_options_1", "Measurement options 1", "int", "", 0},
    {"measurement_options_2", "Measurement options 2", "int", "", 0},
    {"ignore_calibration_download_error", "Ignore calibration download error", "bool", "", false},
    {"sensor_temperature_average_samples", "Sensor temperature averaging samples count (1250 samples per second)", "int", "", 1},
};

// Ids are the row positions (PointId below names them).
inline constexpr PointRow points[] = {
    {"currentMean", "Return illuminance mean (backward)", "double", "lx", "", "", true, 0.0},
    {"currentMeanValid", "Illuminance mean (backward) is valid", "bool", "", "", "", true, 0.0},
    {"forwardMean", "Measure and return illuminance mean (forward)", "double", "lx", "", "", true, 0.0},
    {"sensorTemperature", "Sensor temperature", "double", "C", "", "", true, 0.0},
    {"lostPackets", "Number of lost packets", "int", "", "", "", true, 0.0},
    {"averageSeconds", "Averaging time in seconds", "double", "s", "", "", true, 0.0},
    {"averageMilliseconds", "Averaging time in milliseconds", "double", "ms", "", "", true, 0.0},
    {"samplingFrequency", "Sampling frequency", "double", "Hz", "", "", true, 0.0},
    {"calibrated_samples_count", "Number of calibrated samples to collect", "int", "", "", "", false, 0.0},
    {"calibrated_samples", "Array of calibrated samples (forward)", "double[]", "lx", "", "", true, 0.0},
    {"flicker_mode", "Flicker mode (1-12)", "int", "", "", "", false, 0.0},
    {"flicker_mode_decimate_by_averaging", "Flicker mode samples decimation by averaging", "bool", "", "", "", false, 0.0},
    {"flicker_mode_frequency", "Flicker mode sampling frequency", "double", "", "", "", true, 0.0},
    {"flicker_mode_time_s", "Flicker mode sampling time in seconds", "double", "", "", "", true, 0.0},
    {"flicker_mode_time_ms", "Flicker mode sampling time in milliseconds", "double", "", "", "", true, 0.0},
    {"flicker_mode_samples", "Array of flicker mode samples", "double[]", "lx", "", "", true, 0.0},
    {"flicker_mode_current_samples", "Array of flicker mode current samples", "double[]", "uA", "", "", true, 0.0},
    {"is_calibrated", "Device is calibrated", "bool", "", "", "", true, 0.0},
    {"calibration_factor", "User calibration factor", "double", "", "", "", false, 0.0, false},
    {"average_samples_count", "Number of samples to average", "int", "", "", "", false, 0.0},
    {"calibration_version", "Calibration version", "int", "", "", "", true, 0.0},
    {"calibration_dark_current", "Calibration dark current", "double", "uA", "", "", true, 0.0},
    {"calibration_unit", "Calibration unit", "text", "", "", "", true, 0.0},
    {"forwardCurrentMeanInMicroAmp", "Measure and return current[uA] mean (forward)", "double", "uA", "", "", true, 0.0},
    {"forwardCurrentMeanInNanoAmp", "Measure and return current[nA] mean (forward)", "double", "nA", "", "", true, 0.0},
    {"forwardCurrentMeanInPicoAmp", "Measure and return current[pA] mean (forward)", "double", "pA", "", "", true, 0.0},
    {"forwardCurrentMeanInFemtoAmp", "Measure and return current[fA] mean (forward)", "double", "fA", "", "", true, 0.0},
    {"calibrated_samples_backward", "Array of calibrated samples (backward)", "double[]", "lx", "", "", true, 0.0},
    {"current_samples_backward", "Array of current samples (backward)", "double[]", "uA", "", "", true, 0.0},
    {"spectral_wavelengths", "Array of spectral efficacy wavelengths", "double[]", "nm", "", "", true, 0.0},
    {"spectral_values", "Array of spectral efficacy values", "double[]", "", "", "", true, 0.0},
    {"mean_sensor_temperature", "Mean sensor temperature (backward)", "double", "", "", "", true, 0.0},
    {"device_with_temp_stabilization", "Device with temperature stabilization", "bool", "", "", "", true, 0.0},
    {"device_temp_stabilization_threshold", "Device temperature stabilization threshold", "double", "", "", "", true, 0.0},
    {"is_device_temp_stabilized", "Is device temperature stabilized", "bool", "", "", "", true, 0.0},
};
// clang-format on

inline constexpr std::size_t pointCount = sizeof points / sizeof points[0];

// The rows of `points` by position.
enum class PointId : int {
    // Value 0 must stay the first row, "currentMean"; each following id is one row further down.
    currentMean,
    currentMeanValid,
    forwardMean,
    sensorTemperature,
    lostPackets,
    averageSeconds,
    averageMilliseconds,
    samplingFrequency,
    // Ids are camelCase forms of the row names, for example "calibrated_samples_count" becomes
    // calibratedSamplesCount, at index 8.
    calibratedSamplesCount,
    calibratedSamples,
    // Index 10; its row declares an int with the range 1-12 in its description.
    flickerMode,
    flickerModeDecimateByAveraging,
    flickerModeFrequency,
    flickerModeTimeS,
    flickerModeTimeMs,
    flickerModeSamples,
    flickerModeCurrentSamples,
    isCalibrated,
    // Index 18; its row alone carries a ninth initializer.
    calibrationFactor,
    averageSamplesCount,
    calibrationVersion,
    calibrationDarkCurrent,
    // Index 22, the only row typed "text"; unitTextBytes below sizes a caller's buffer for this
    // value.
    calibrationUnit,
    // Indices 23 to 26 describe the same forward current mean in uA, nA, pA and fA, matching the
    // units of their rows.
    forwardCurrentMeanInMicroAmp,
    forwardCurrentMeanInNanoAmp,
    forwardCurrentMeanInPicoAmp,
    forwardCurrentMeanInFemtoAmp,
    // Indices 27 and 28 are the backward arrays in lx and uA, paired with the forward arrays at
    // indices 9 and 16.
    calibratedSamplesBackward,
    currentSamplesBackward,
    spectralWavelengths,
    spectralValues,
    meanSensorTemperature,
    deviceWithTempStabilization,
    deviceTempStabilizationThreshold,
    // Index 34, the last row.
    isDeviceTempStabilized,
    // Not a row: its value is 35, the number of rows, which the static_assert below checks against
    // pointCount.
    count
};
static_assert(static_cast<std::size_t>(PointId::count) == pointCount, "one PointId per row");

// Bytes the caller's buffer needs for the unit and its terminating zero; the
// unit field of the calibration image is 64 bytes, so this always suffices.
inline constexpr int unitTextBytes = 128;

}  // namespace fastphotometer
