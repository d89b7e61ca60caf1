/*
 * The AC supply's device operations. Each read or write looks its point up through operand, opens
 * a ScpiSerialSession on comPort for that one call, and acts by the point's name. Reads decode the
 * output state and the dimmer mode on their own and take the reply's leading number for every
 * other point. Writes turn output and dimmer mode into text, hand realCurrent and realVoltage to
 * settleOutput, and send any other value as a number after the point's setCommand. configure
 * applies the serial settings, empties the error queue and then asks for remote mode.
 */
#include "drivers/itech_ac/oxitech_ac.h"

#include <iostream>
#include <sstream>

#include "drivers/common/output_state.h"
#include "drivers/common/settle_output.h"
#include "drivers/itech_ac/itech_ac_protocol.h"
#include "drivers/itech_ac/itech_ac_table.h"
#include "framework/scpi_reply.h"
#include "framework/scpi_serial_session.h"
#include "framework/serial_setup.h"

namespace {

// The cap on error-queue queries in configure; drainLimit_ bounds the same drain in time.
constexpr int drainQueries = 100;
// SYSTEM:REMOTE is sent up to this many times, and the first accepted one ends configure with 0.
constexpr int remoteAttempts = 4;

}  // namespace

// Delegates with the default Timing: a 1000 ms timeout, a 5000 ms drain limit and a 500 ms settle
// pause.
OXITechAC::OXITechAC() : OXITechAC(Timing{}) {}

OXITechAC::OXITechAC(const Timing& timing)
    : GuardedDevice(itech_ac::caption, itech_ac::version, timing.timeoutMs, timing.settlePause),
      drainLimit_(timing.drainLimit) {
    // Runs in the body, after the base and drainLimit_ have been initialized.
    construct();
}

void OXITechAC::createPoints() {
    addPoints(itech_ac::points);
}

void OXITechAC::createConfigItems() {
    addConfigItems(itech_ac::items);
}

// When operand yields no point, -1 is returned before the port is touched.
int OXITechAC::readPoint(int pointId, PointValue* value, char* errorText) {
    const Point* point = operand(pointId, value, errorText);
    if (!point) return -1;
    ScpiSerialSession session(comPort, timeoutMs, this);
    std::string reply;
    if (!session.query(point->getCommand, reply, errorText)) return -1;
    // A reply decodeOutputState cannot read fails the read, and value keeps what it held.
    if (point->name == "output") {
        double state = 0.0;
        if (!drivers::decodeOutputState(reply, state)) return -1;
        value->value = state;
        return 0;
    }
    // value is written even when the mode is unknown: mode starts at 0.0, so 0.0 is stored if the
    // decoder leaves it untouched, and the call still returns -1.
    if (point->name == "dimmerMode") {
        double mode = 0.0;
        const bool known = itech_ac::decodeDimmerMode(reply, mode);
        value->value = mode;
        return known ? 0 : -1;
    }
    // A reply with no leading number reads as 0.0 and still counts as a successful read.
    value->value = oxa::scpi::leadingNumber(reply);
    return 0;
}

int OXITechAC::writePoint(int pointId, PointValue* value, char* errorText) {
    const Point* point = operand(pointId, value, errorText);
    if (!point) return -1;
    const double v = value->value;
    ScpiSerialSession session(comPort, timeoutMs, this);
    // The numeric value goes out as the text outputStateText makes of it, not as a number.
    if (point->name == "output")
        return session.command(point->setCommand, drivers::outputStateText(v), errorText) ? 0 : -1;

    // settleRequest takes the point, the target and the voltageTolerance item. The lambdas lend
    // settleOutput this session's set, read and error calls, and they capture errorText by
    // reference, so its failures land there.
    if (point->name == "realCurrent" || point->name == "realVoltage") {
        // The supply has one tolerance; it serves the current as well.
        return drivers::settleOutput(
            settleRequest(*point, v, configValue<double>("voltageTolerance").value),
            [&](const std::string& command, double target) {
                return session.commandNumber(command, target, errorText);
            },
            [&](const std::string& command, double& reading) {
                return session.queryNumber(command, reading, errorText);
            },
            [&](const std::string& message) { setError(errorText, message); });
    }

    // A value dimmerModeText cannot map is refused before anything is sent.
    if (point->name == "dimmerMode") {
        std::string mode;
        if (!itech_ac::dimmerModeText(v, mode)) {
            setError(errorText, "Wrong dimmer mode");
            return -1;
        }
        return session.command(point->setCommand, mode, errorText) ? 0 : -1;
    }

    // Every remaining point is written as its setCommand followed by the number.
    return session.commandNumber(point->setCommand, v, errorText) ? 0 : -1;
}

int OXITechAC::configure(const char* xml, char* errorText) {
    // A failure here ends configure before any session is opened.
    if (applySerialConfiguration(*this, comPort, xml, errorText) != 0) return -1;

    ScpiSerialSession session(comPort, timeoutMs, this);

    // Empty the error queue: until it answers code 0, for at most 100
    // queries; still reporting errors after the drain limit is a failure.
    std::string lastReply;
    // On failure, the drain's last reply becomes the error text.
    if (!session.drainErrorQueue(drainQueries, drainLimit_, "ITechAC", lastReply)) {
        setError(errorText, lastReply);
        return -1;
    }

    // Each attempt gets errorText, so after four refusals it holds what the last one left.
    for (int attempt = 0; attempt < remoteAttempts; ++attempt)
        if (session.command("SYSTEM:REMOTE", "", errorText)) return 0;
    return -1;
}
