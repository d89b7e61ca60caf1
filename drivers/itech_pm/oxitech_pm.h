#pragma once
// The ITECH IT9120 series power meter on a serial port: 47 points read with
// one SCPI query each (46 measurements and the error queue), three handled
// without I/O. Twelve of the queries answer a whole harmonic array, kept in a
// table of its own so that HARM_INDEX and HARM_VALUE pick entries of the last
// array without asking the meter again. Applying the configuration opens the
// port and clears the meter's status.
//
// One class for both plug-ins, oxa_itech_9120_series and the older
// oxa_itech_9121_series: each compiles it against its own framework profile
// and constructs its object with its own version and time limit.
#include <array>
#include <cstdint>

#include "drivers/common/serial_device.h"
#include "drivers/itech_pm/itech_pm_table.h"

class OXITechPM : public drivers::GuardedDevice<OXITechPM> {
public:
    // Tests pass a build of their own with a shorter time limit; the
    // plug-ins' objects always have theirs (itech_pm::it9120, it9121).
    explicit OXITechPM(const itech_pm::Build& build);

protected:
    // The numbers of the last array reply, scaled. Only entries 0..50 are
    // ever written; the rest is room the arrays never reach.
    std::array<double, 64> harmonicTable{};
    std::uint32_t harmonicIndex = 0;  // always 0..50
    // true: every getCommand is sent as stored; false: the measurements are
    // fetched (see itech_pm::requestFor).
    bool forceReadout = false;

private:
    friend GuardedDevice;
    void createPoints();
    void createConfigItems();
    int readPoint(int pointId, PointValue* value, char* errorText);
    int writePoint(int pointId, PointValue* value, char* errorText);
    int configure(const char* xml, char* errorText);
};
