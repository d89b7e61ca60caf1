#pragma once
// How the ITECH DC supplies talk: SCPI lines on the serial session, with a
// query that may echo itself, an error check in the build's own words, and
// a command that is checked through the error queue (and never cleared).
#include <string>

#include "drivers/itech_dc/itech_dc_builds.h"

class OXAutomationDriver;
class ScpiSerialSession;

namespace itech_dc {

// A channel the IT6300 series can select: 1 to 3, not necessarily whole
// (the instrument judges 2.5). Written as the range it must lie in, so that
// NaN falls outside.
inline bool channelInRange(double value) {
    return value >= 1.0 && value <= 3.0;
}

// The transactions of one device operation. None writes errorText except
// `command`, which leaves the error-queue line of a refusal there.
class Protocol {
public:
    Protocol(ScpiSerialSession& session, const Build& build, OXAutomationDriver& driver);

    // command + "\n", one line back (the build's reply limit), up to three
    // attempts; echoed when the build says so.
    bool query(const std::string& command, std::string& reply);
    // query, then the reply's leading number (0.0 when it has none).
    bool queryNumber(const std::string& command, double& value);
    // "SYSTEM:ERROR?" once: the instrument's code, or -1000/-1001/-1002.
    int checkError(std::string& reply);
    // command + " " + value + "\n", then the error check; code 0 is success.
    // A non-zero code puts the check's whole reply into errorText. Up to
    // three attempts.
    bool command(const std::string& command, const std::string& value, char* errorText);
    // command with the number in general format, 6 significant digits.
    bool commandNumber(const std::string& command, double value, char* errorText);

private:
    ScpiSerialSession& session_;
    const Build& build_;
    OXAutomationDriver& driver_;
};

}  // namespace itech_dc
