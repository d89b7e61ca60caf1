#pragma once
// Reading the replies of SCPI instruments: the error-queue line and numbers.
// Kept apart from the serial session so that the decoding of instrument bytes
// can be tested and fuzzed on its own.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>

namespace oxa::scpi {

// An error-queue line: "<code>,<message>", where the code is an optional
// minus sign and at least one digit, and the line has nothing before it.
struct ErrorLine {
    std::string code;     // as sent: "0", "-222", "00" ...
    std::string message;  // everything after the first comma, quotes included
};

// True when the whole line has that form; with `messageRequired` the message
// must not be empty (so "0," alone is not an answer).
inline bool parseErrorLine(const std::string& line, bool messageRequired, ErrorLine& out) {
    std::size_t i = 0;
    if (i < line.size() && line[i] == '-') ++i;
    const std::size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i == digits || i >= line.size() || line[i] != ',') return false;
    if (messageRequired && i + 1 == line.size()) return false;
    out.code = line.substr(0, i);
    out.message = line.substr(i + 1);
    return true;
}

// The code of a parsed line as an int. A code too large for an int is still
// an error: it is clamped, never wrapped (and so never becomes 0).
inline int errorCode(const std::string& code) {
    errno = 0;
    long long value = std::strtoll(code.c_str(), nullptr, 10);
    if (errno == ERANGE || value > INT_MAX) return value < 0 ? INT_MIN : INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// A reply read as a number the way the instruments' numbers are read: the
// leading number of the text, 0.0 when there is none.
inline double leadingNumber(const std::string& reply) {
    std::istringstream in(reply);
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;  // a reply without a number leaves 0.0
    return value;
}

// The leading number of a reply, checked: white space skipped, then a
// decimal number (sign, digits, point, exponent), read in the classic locale;
// the rest (a line end, a unit) is ignored. False when the reply does not
// begin with a number or the number is too large for a double.
inline bool parseLeadingNumber(const std::string& reply, double& value) {
    std::istringstream in(reply);
    in.imbue(std::locale::classic());
    double read = 0.0;
    if (!(in >> read)) return false;
    value = read;
    return true;
}

// A number as the instruments are sent it: general format, 6 significant
// digits (12 -> "12", 230.5 -> "230.5", 1234567 -> "1.23457e+06").
inline std::string numberText(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

}  // namespace oxa::scpi
