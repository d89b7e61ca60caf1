#pragma once
// How the TDK-Lambda supply talks: short ASCII requests ended by a carriage
// return, replies read up to a carriage return (tdklambda_reply.h), set
// commands acknowledged with "OK".
#include <string>

#include "drivers/tdklambda/tdklambda_reply.h"

class ScpiSerialSession;

namespace tdklambda {

// The transactions of one device operation; none writes an error text.
class Protocol {
public:
    explicit Protocol(ScpiSerialSession& session) : session_(session) {}

    // command + "\r", the reply; up to three attempts.
    bool query(const std::string& command, std::string& reply);
    // command + "\r", the reply's leading number (0.0 without one); one
    // attempt.
    bool queryNumber(const std::string& command, double& value);
    // commandRequest; true when acknowledged. Up to three attempts.
    bool command(const std::string& command, const std::string& value);
    // command with the number in default formatting (12.5 -> "12.5").
    bool commandNumber(const std::string& command, double value);

private:
    bool exchange(const std::string& request, std::string& reply);

    ScpiSerialSession& session_;
};

}  // namespace tdklambda
