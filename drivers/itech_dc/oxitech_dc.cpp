/*
 * The device operations both DC builds share. build_ decides the echo, the error-check wording,
 * the drain, the remote-failure text, the identification and the connection check. Each read or
 * write builds a session and a Protocol that last for that one call. configure may set model from
 * "*IDN?". readPoint and writePoint refuse the channel point while model is 1. model starts at 0,
 * so the builds that do not identify always act as the IT6300 series.
 */
#include "drivers/itech_dc/oxitech_dc.h"

#include <iostream>
#include <optional>

#include "drivers/common/output_state.h"
#include "drivers/common/settle_output.h"
#include "drivers/itech_dc/itech_dc_protocol.h"
#include "drivers/itech_dc/itech_dc_table.h"
#include "framework/scpi_reply.h"
#include "framework/scpi_serial_session.h"
#include "framework/serial_setup.h"

// Delegates with the default Timing: a 10000 ms timeout, a 5000 ms drain limit and a 500 ms settle
// pause.
OXITechDC::OXITechDC(const itech_dc::Build& build) : OXITechDC(build, Timing{}) {}

OXITechDC::OXITechDC(const itech_dc::Build& build, const Timing& timing)
    : GuardedDevice(build.caption, build.version, timing.timeoutMs, timing.settlePause),
      build_(build),
      drainLimit_(timing.drainLimit) {
    construct();
}

// Prints only in builds with destructorLine: it6300_6700 yes, it6333b no.
OXITechDC::~OXITechDC() {
    // The port closes after this line, in the base.
    if (build_.destructorLine) std::cout << "OXITechDC::~OXITechDC() .." << std::endl;
}

void OXITechDC::createPoints() {
    addPoints(itech_dc::points);
}

void OXITechDC::createConfigItems() {
    addConfigItems(itech_dc::items);
}

bool OXITechDC::isConnected() {
    // With connectedNeedsOpenPort, a closed port answers false without any I/O; otherwise the base
    // class decides.
    if (build_.connectedNeedsOpenPort && !comPort.is_open()) return false;
    return OXAutomationDriver::isConnected();
}

int OXITechDC::readPoint(int pointId, PointValue* value, char* errorText) {
    const Point* point = operand(pointId, value, errorText);
    if (!point) return -1;
    // This matches any name that contains "channel", and in this table that is only the channel
    // row. On an IT6700 it is refused before any I/O.
    if (point->name.find("channel") != std::string::npos && model == 1) {
        setError(errorText, "Operation not supported");
        return -1;
    }
    ScpiSerialSession session(comPort, timeoutMs, this);
    itech_dc::Protocol link(session, build_, *this);
    std::string reply;
    if (!link.query(point->getCommand, reply)) return -1;
    // An undecodable output reply fails the read and leaves value unchanged.
    if (point->name == "output") {
        double state = 0.0;
        if (!drivers::decodeOutputState(reply, state)) return -1;
        value->value = state;
        return 0;
    }
    // A reply with no leading number is stored as 0.0 and still counts as a success.
    value->value = oxa::scpi::leadingNumber(reply);
    return 0;
}

int OXITechDC::writePoint(int pointId, PointValue* value, char* errorText) {
    const Point* point = operand(pointId, value, errorText);
    if (!point) return -1;
    const double v = value->value;
    ScpiSerialSession session(comPort, timeoutMs, this);
    itech_dc::Protocol link(session, build_, *this);

    // Matched by substring: any name that contains "output" takes this path.
    if (point->name.find("output") != std::string::npos)
        return link.command(point->setCommand, drivers::outputStateText(v), errorText) ? 0 : -1;

    if (point->name.find("channel") != std::string::npos) {
        if (model == 1) {
            setError(errorText, "Operation not supported");
            return -1;
        }
        // channelInRange accepts 1 to 3 inclusive, so 2.5 passes and NaN, 0 and 4 fail before
        // anything is sent.
        if (!itech_dc::channelInRange(v)) {
            setError(errorText, "Wrong channel number");
            return -1;
        }
        return link.commandNumber(point->setCommand, v, errorText) ? 0 : -1;
    }

    // Here link.queryNumber sets no errorText, so a failed reading is reported only through the
    // lambdas settleOutput calls.
    if (point->name == "realCurrent" || point->name == "realVoltage") {
        // The supply has one tolerance; it serves the current as well.
        return drivers::settleOutput(
            settleRequest(*point, v, configValue<double>("voltageTolerance").value),
            [&](const std::string& command, double target) { return link.commandNumber(command, target, errorText); },
            [&](const std::string& command, double& reading) { return link.queryNumber(command, reading); },
            [&](const std::string& message) { setError(errorText, message); });
    }

    // Every other point is written as its setCommand followed by the number in general format.
    return link.commandNumber(point->setCommand, v, errorText) ? 0 : -1;
}

int OXITechDC::configure(const char* xml, char* errorText) {
    if (applySerialConfiguration(*this, comPort, xml, errorText) != 0) return -1;

    ScpiSerialSession session(comPort, timeoutMs, this);
    itech_dc::Protocol link(session, build_, *this);

    std::string lastReply;
    // Without drainCanFail no time limit is passed: it6333b drains at most 30 queries and
    // it6300_6700 at most 100 within drainLimit_.
    const auto limit = build_.drainCanFail ? std::optional<std::chrono::milliseconds>(drainLimit_) : std::nullopt;
    if (!session.drainErrorQueue(build_.drainQueries, limit, build_.errorReporter, lastReply)) {
        setError(errorText, lastReply);
        return -1;
    }

    if (!link.command("SYSTEM:REMOTE", "", errorText)) {
        // it6300_6700 replaces the error-queue line with its own text, while it6333b keeps what
        // command left.
        if (build_.remoteFailure) setError(errorText, build_.remoteFailure);
        return -1;
    }
    // Builds that do not identify stop here, so model stays as it was.
    if (!build_.identifies) return 0;

    // A failed identification sets errorText but does not fail configure. "default" contains no
    // "IT67", so model becomes 0.
    if (!link.query("*IDN?", identification)) {
        setError(errorText, "Get identification failed.");
        identification = "default";
    }
    // Any identification that contains "IT67" marks the IT6700 series, and anything else the
    // IT6300 series.
    if (identification.find("IT67") != std::string::npos) {
        model = 1;
        std::cout << "IT6700 series" << std::endl;
    } else {
        model = 0;
        std::cout << "IT6300 series" << std::endl;
    }
    return 0;
}
