/*
 * Builds Manson request strings and takes reply tokens apart. Every function works on strings
 * only, with no I/O.
 */
#include "drivers/manson/manson_protocol.h"

#include <cstdio>

#include "framework/scpi_reply.h"

namespace Manson {

namespace {

// The same set both skips leading characters and ends a token.
constexpr const char* separators = " \t\r\n";

}  // namespace

std::string sdpQuery(const std::string& word, int address) {
    // ("GETS", 3) gives "GETS 3\r"; an address of 0 or -2 gives "GETS 0\r".
    return word + " " + std::to_string(address >= 1 ? address : 0) + "\r";
}

std::string sdpCommand(const std::string& word, int address, const std::string& argument) {
    // ("VOLT", 2, "0123") gives "VOLT 2 0123\r"; ("SESS", 0, "") gives "SESS \r".
    const std::string field = address >= 1 ? " " + std::to_string(address) + " " : " ";
    return word + field + argument + "\r";
}

std::string sspQuery(const std::string& text) {
    return text + "\r";
}

std::string sspCommand(const std::string& word, const std::string& argument) {
    return word + argument + "\r";
}

std::string firstToken(const std::string& reply) {
    const auto start = reply.find_first_not_of(separators);
    if (start == std::string::npos) return "";
    const auto end = reply.find_first_of(separators, start);
    // With no separator after the token, the rest of the reply is taken: " 120150\rOK\r" gives
    // "120150".
    return reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool fixedField(const std::string& token, std::size_t start, std::size_t length, double divisor, double& value) {
    // The field must fit entirely: start 3 and length 3 need at least 6 characters.
    if (token.size() < start + length) return false;
    value = oxa::scpi::leadingNumber(token.substr(start, length)) / divisor;
    return true;
}

bool fourDigits(double value, double scale, std::string& digits) {
    // 12.34 V at scale 10 gives 123.9, so "0123". NaN fails both comparisons below and is
    // rejected.
    const double figure = value * scale + 0.5;
    // The integer part must be 0..9999: anything from -1 (exclusive) rounds
    // toward zero to 0, so small negatives still give "0000".
    if (!(figure > -1.0 && figure < 10000.0)) return false;
    char text[8];
    std::snprintf(text, sizeof text, "%04d", static_cast<int>(figure));
    digits = text;
    return true;
}

}  // namespace Manson
