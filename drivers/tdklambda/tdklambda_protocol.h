#pragma once
// How the TDK-Lambda supply talks: short ASCII requests ended by a carriage
// return, replies read up to a carriage return, set commands acknowledged
// with "OK". The reply decoding is kept apart from the line so that it can
// be tested and fuzzed on its own.
#include <cstddef>
#include <string>

class ScpiSerialSession;

namespace tdklambda {

// Bytes a reply may fill, its carriage return included.
inline constexpr std::size_t replyBytes = 255;

// The reply in what one read took in: up to the first line feed (the
// carriage return stays). Line feeds at the start are the end of an earlier
// CR LF reply that arrived late, and are skipped first.
std::string replyText(const std::string& received);

// A set command was taken: the reply contains "OK".
bool acknowledged(const std::string& reply);

// A bool point's reply: 1.0 when it contains "ON", else 0.0 ("OFF", "0",
// "OK" ...).
double switchValue(const std::string& reply);

// The request of a set command: command, a blank, the value text, "\r".
std::string commandRequest(const std::string& command, const std::string& value);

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
