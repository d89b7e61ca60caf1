#pragma once
// The TDK-Lambda supply's replies and requests as text, apart from the line
// so that the decoding of instrument bytes can be tested and fuzzed on its
// own.
#include <cstddef>
#include <string>

namespace tdklambda {

// Bytes a reply may fill, its carriage return included.
inline constexpr std::size_t replyBytes = 255;

// The reply in what one read took in: up to the first line feed (the
// carriage return stays). Line feeds at the start are the end of an earlier
// CR LF reply that arrived late, and are skipped first.
inline std::string replyText(const std::string& received) {
    const std::size_t start = received.find_first_not_of('\n');
    if (start == std::string::npos) return {};
    const std::size_t end = received.find('\n', start);
    return received.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A set command was taken: the reply contains "OK".
inline bool acknowledged(const std::string& reply) {
    return reply.find("OK") != std::string::npos;
}

// A bool point's reply: 1.0 when it contains "ON", else 0.0 ("OFF", "0",
// "OK" ...).
inline double switchValue(const std::string& reply) {
    return reply.find("ON") != std::string::npos ? 1.0 : 0.0;
}

// The request of a set command: command, a blank, the value text, "\r".
inline std::string commandRequest(const std::string& command, const std::string& value) {
    return command + " " + value + "\r";
}

}  // namespace tdklambda
