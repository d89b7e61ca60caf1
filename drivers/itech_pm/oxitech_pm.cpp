/*
 * Serves the power meter's points. FORCE_READOUT, HARM_INDEX and HARM_VALUE are answered from the
 * object's own state with no I/O; every other point costs one query on a serial session opened for
 * that read. A reply to an array query is split into harmonicTable, and the read returns the entry
 * at harmonicIndex. HARM_VALUE and HARM_INDEX then pick entries of that same table without asking
 * the meter again. Writes only change forceReadout or harmonicIndex, and configure sets up the
 * port before clearing the meter's status.
 */
#include "drivers/itech_pm/oxitech_pm.h"

#include <iostream>
#include <string>
#include <tuple>

#include "drivers/itech_pm/itech_pm_protocol.h"
#include "framework/scpi_serial_session.h"
#include "framework/serial_setup.h"

namespace {

// How many SYSTEM:CLEAR commands configure sends before it gives up.
constexpr int clearAttempts = 4;

}  // namespace

OXITechPM::OXITechPM(const itech_pm::Build& build) : GuardedDevice(itech_pm::caption, build.version, build.timeoutMs) {
    construct();
}

void OXITechPM::createPoints() {
    addPoints(itech_pm::points);
}

void OXITechPM::createConfigItems() {
    addConfigItems(itech_pm::items);
}

int OXITechPM::readPoint(int pointId, PointValue* value, char* errorText) {
    const Point* point = operand(pointId, value, errorText);
    if (!point) return -1;
    if (point->name == "FORCE_READOUT") {
        value->value = forceReadout ? 1.0 : 0.0;
        return 0;
    }
    if (point->name == "HARM_VALUE") {
        // The table as the last array read left it; before any array read every entry is 0, since
        // the array is value-initialised.
        value->value = harmonicTable[harmonicIndex];
        return 0;
    }
    if (point->name == "HARM_INDEX") {
        value->value = static_cast<double>(harmonicIndex);
        return 0;
    }

    // The unit's scale is looked up once and applies to both the scalar and the array decoding
    // below.
    const double scale = itech_pm::scaleFor(point->unit);
    ScpiSerialSession session(comPort, timeoutMs, this);
    std::string reply;
    if (!session.queryReply(itech_pm::requestFor(point->getCommand, forceReadout), itech_pm::replyLimit, reply))
        return -1;
    // Any point whose name contains "ARRAY_" anywhere is treated as an array query.
    if (point->name.find("ARRAY_") != std::string::npos) {
        static_assert(std::tuple_size<decltype(harmonicTable)>::value >= itech_pm::harmonicEntries,
                      "the split writes up to 51 entries");
        const itech_pm::ArraySplit split = itech_pm::splitHarmonics(reply, scale, harmonicTable.data());
        if (!split.complete) {
            // On a split that does not complete, value is left unwritten and the split's own
            // failure text is reported.
            setError(errorText, split.failure);
            return -1;
        }
        value->value = harmonicTable[harmonicIndex];
        return 0;
    }
    value->value = itech_pm::scalarValue(reply, scale);
    return 0;
}

int OXITechPM::writePoint(int pointId, PointValue* value, char* errorText) {
    const Point* point = operand(pointId, value, errorText);
    if (!point) return -1;
    if (point->name == "FORCE_READOUT") {
        forceReadout = value->value != 0.0;
        return 0;
    }
    if (point->name == "HARM_INDEX") {
        unsigned index = 0;
        if (!itech_pm::harmonicIndexFor(value->value, index)) {
            setError(errorText, "Harmonic index is not a number");
            return -1;
        }
        harmonicIndex = index;
        return 0;
    }
    // Every other point fails with -1 and leaves errorText as it was.
    return -1;  // the meter takes no settings through this driver
}

int OXITechPM::configure(const char* xml, char* errorText) {
    // A failed port setup returns before any clear is sent.
    if (applySerialConfiguration(*this, comPort, xml, errorText) != 0) return -1;

    ScpiSerialSession session(comPort, timeoutMs, this);
    // All attempts share one session, and the first acknowledged clear ends the loop. After four
    // failures the result is -1, with whatever text the last command left in errorText.
    for (int attempt = 0; attempt < clearAttempts; ++attempt) {
        if (session.command("SYSTEM:CLEAR", "", errorText)) {
            std::cout << "Connection ready" << std::endl;
            return 0;
        }
    }
    return -1;
}
