/*
 * Pure helpers with no I/O for the power meter. requestFor picks the request string, scaleFor and
 * scalarValue turn a scalar reply into a value, splitHarmonics parses an array reply piece by
 * piece through pieceNumber into a caller's table, and harmonicIndexFor clamps a host index to a
 * table slot.
 */
#include "drivers/itech_pm/itech_pm_protocol.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "drivers/itech_pm/itech_pm_table.h"
#include "framework/scpi_reply.h"

namespace itech_pm {

namespace {

constexpr const char* measurePrefix = "MEASURE:SCALAR";
// The length of "MEASURE", so substr keeps ":SCALAR:...". For example,
// "MEASURE:SCALAR:CURRENT:AC?" becomes "FETCH:SCALAR:CURRENT:AC?".
constexpr std::size_t measureWord = 7;  // "MEASURE", replaced by "FETCH"
constexpr const char* separators = " ,\n";

enum class Conversion { ok, noNumber, outOfRange };

// The same six characters that isspace accepts in the C locale, with no dependence on the locale.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One piece as a number, independent of the host's locale: white space and
// one plus sign may lead; the number ends where it cannot go on.
Conversion pieceNumber(const char* begin, const char* end, double& value) {
    while (begin != end && isSpace(*begin)) ++begin;
    // from_chars rejects a leading '+', so one plus sign is skipped here. A second sign after it
    // ("+-1") is refused rather than read as -1.
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && (*begin == '-' || *begin == '+')) return Conversion::noNumber;
    }
    // from_chars reads the longest valid prefix and ignores what follows, and it does not depend
    // on the locale.
    const auto result = std::from_chars(begin, end, value);
    // Kept apart from other failures so that the failure text can say "number out of range".
    if (result.ec == std::errc::result_out_of_range) return Conversion::outOfRange;
    if (result.ec != std::errc()) return Conversion::noNumber;
    return Conversion::ok;
}

}  // namespace

std::string requestFor(const std::string& getCommand, bool forceReadout) {
    // A getCommand without "MEASURE:SCALAR", such as "SYSTEM:ERROR?", passes through unchanged.
    if (forceReadout || getCommand.find(measurePrefix) == std::string::npos) return getCommand;
    return "FETCH" + getCommand.substr(measureWord);
}

double scaleFor(const std::string& unit) {
    return unit == "%" ? 100.0 : 1.0;
}

double scalarValue(const std::string& reply, double scale) {
    return oxa::scpi::leadingNumber(reply) * scale;
}

ArraySplit splitHarmonics(const std::string& reply, double scale, double* table) {
    ArraySplit split;
    std::size_t position = 0;
    // Stops after entry 50 is written or when the reply is used up.
    while (split.stored < harmonicEntries && position < reply.size()) {
        const std::size_t separator = reply.find_first_of(separators, position);
        // Two separators in a row give an empty piece, which fails. For example, "1,,2" stores 1
        // and fails at position 1.
        const std::size_t end = separator == std::string::npos ? reply.size() : separator;
        double number = 0.0;
        const Conversion conversion = pieceNumber(reply.data() + position, reply.data() + end, number);
        if (conversion != Conversion::ok) {
            split.complete = false;
            split.failure = "Harmonic array reply: " +
                            std::string(conversion == Conversion::noNumber ? "no number" : "number out of range") +
                            " at position " + std::to_string(split.stored);
            return split;
        }
        table[split.stored++] = number * scale;
        // The last piece needs no separator. In "1,2\n" the line feed leaves position at the end,
        // so the loop stops without an empty piece.
        if (separator == std::string::npos) break;
        position = separator + 1;
    }
    return split;
}

bool harmonicIndexFor(double value, unsigned& index) {
    // NaN would pass neither comparison, so it is rejected first.
    if (std::isnan(value)) return false;
    // Compared as a double: converting a negative, huge or infinite value to
    // unsigned would be undefined.
    const double whole = std::trunc(value);
    // For example, -3.7 truncates to -3 and gives 0, 7.9 gives 7, and 1e300 gives 50.
    if (whole <= 0.0)
        index = 0;
    else if (whole >= maxHarmonicIndex)
        index = maxHarmonicIndex;
    else
        index = static_cast<unsigned>(whole);
    return true;
}

}  // namespace itech_pm
