/*
 * Connects the TDK-Lambda tables and protocol to GuardedDevice, which is a friend and so reaches
 * the private hooks. Each read, write or configuration opens its own ScpiSerialSession on comPort
 * with timeoutMs, for that operation only, and talks through a tdklambda::Protocol over it.
 */
#include "drivers/tdklambda/oxtdklambda.h"

#include "drivers/common/output_state.h"
#include "drivers/common/settle_output.h"
#include "drivers/tdklambda/tdklambda_protocol.h"
#include "drivers/tdklambda/tdklambda_table.h"
#include "framework/scpi_reply.h"
#include "framework/scpi_serial_session.h"
#include "framework/serial_setup.h"

// Default Timing: 1000 ms per transfer and settling window, 500 ms settling pause.
OXTdkLambda::OXTdkLambda() : OXTdkLambda(Timing{}) {}

OXTdkLambda::OXTdkLambda(const Timing& timing)
    : GuardedDevice(tdklambda::caption, tdklambda::version, timing.timeoutMs, timing.settlePause) {
    construct();
}

void OXTdkLambda::createPoints() {
    addPoints(tdklambda::points);
}

void OXTdkLambda::createConfigItems() {
    addConfigItems(tdklambda::items);
}

int OXTdkLambda::readPoint(int pointId, PointValue* value, char* errorText) {
    const Point* point = operand(pointId, value, errorText);
    // No point from operand means the id or the value record was refused; nothing is sent.
    if (!point) return -1;
    ScpiSerialSession session(comPort, timeoutMs, this);
    tdklambda::Protocol link(session);
    std::string reply;
    if (!link.query(point->getCommand, reply)) return -1;
    // A reply "12.50\r" on a float point gives 12.5. On bool points, "ON" gives 1.0 and any other
    // reply gives 0.0, including the "OK" that reading reset's RST may get.
    value->value = point->type == "bool" ? tdklambda::switchValue(reply) : oxa::scpi::leadingNumber(reply);
    return 0;
}

int OXTdkLambda::writePoint(int pointId, PointValue* value, char* errorText) {
    const Point* point = operand(pointId, value, errorText);
    if (!point) return -1;
    const double v = value->value;
    ScpiSerialSession session(comPort, timeoutMs, this);
    tdklambda::Protocol link(session);

    // The measured rows write the programme command (PV or PC) and then hand control to
    // settleOutput with that row's tolerance, for example voltageTolerance 0.01 V. The three
    // callbacks write the target, read a number back and report a failure text.
    const bool voltage = point->name.find("realVoltageDC") != std::string::npos;
    if (voltage || point->name.find("realCurrentDC") != std::string::npos) {
        const double tolerance = configValue<double>(voltage ? "voltageTolerance" : "currentTolerance").value;
        return drivers::settleOutput(
            settleRequest(*point, v, tolerance),
            [&](const std::string& command, double target) { return link.commandNumber(command, target); },
            [&](const std::string& command, double& reading) { return link.queryNumber(command, reading); },
            [&](const std::string& message) { setError(errorText, message); });
    }

    // Bool points send the state text that outputStateText makes of the value.
    if (point->type == "bool") return link.command(point->setCommand, drivers::outputStateText(v)) ? 0 : -1;
    return link.commandNumber(point->setCommand, v) ? 0 : -1;
}

int OXTdkLambda::configure(const char* xml, char* errorText) {
    // When the serial configuration fails, -1 is returned before anything reaches the bus.
    if (applySerialConfiguration(*this, comPort, xml, errorText) != 0) return -1;

    // Select the instrument on its bus; a refusal carries no text of its own.
    ScpiSerialSession session(comPort, timeoutMs, this);
    tdklambda::Protocol link(session);
    // With the default deviceID 6 this sends "ADR 6\r" and needs an "OK" in the reply, retried
    // like any command.
    return link.commandNumber("ADR", configValue<int>("deviceID").value) ? 0 : -1;
}
