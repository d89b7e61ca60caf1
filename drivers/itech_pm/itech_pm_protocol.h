#pragma once
// How the ITECH IT9120 series power meter speaks, beyond the common SCPI
// exchanges: which request reads a point, how its replies become values (the
// "%" scale, the harmonic arrays), and which harmonic a host's index selects.
// Kept apart from the device so that the decoding of the meter's bytes can be
// tested and fuzzed on its own.
#include <cstddef>
#include <string>

namespace itech_pm {

// The longest reply the meter's query takes in (a harmonic array of 51
// numbers and more); a full buffer without a line feed fails the attempt.
inline constexpr std::size_t replyLimit = 2048;

// The request that reads a point. A "MEASURE:SCALAR" query is sent as
// "FETCH:SCALAR..." (the meter's latest reading, no new measurement) unless
// `forceReadout`; every other getCommand goes out unchanged.
std::string requestFor(const std::string& getCommand, bool forceReadout);

// Readings of points in "%" come as fractions: 100.0 for that unit, else 1.0.
double scaleFor(const std::string& unit);

// A scalar reply's leading number times `scale`; 0.0 when the reply starts
// with no number (the read still counts), whatever the host's locale.
double scalarValue(const std::string& reply, double scale);

// What splitting a harmonic array reply did.
struct ArraySplit {
    std::size_t stored = 0;  // entries written, 0 up to stored - 1
    bool complete = true;    // false: the piece at `stored` was unreadable
    std::string failure;     // then: a text naming that piece's position
};

// Splits a reply at blanks, commas and line feeds and stores piece i, read
// as a number (leading white space skipped, anything after the number
// ignored) times `scale`, in table[i], for at most the first 51 pieces;
// `table` holds at least 51 entries and nothing past entry 50 is written.
// The empty rest after a final separator is no piece. A piece that starts
// with no number, or whose number overflows or underflows a double, ends
// the split there: the entries before it stay written.
ArraySplit splitHarmonics(const std::string& reply, double scale, double* table);

// The harmonic a host's HARM_INDEX value selects: the value truncated toward
// zero and clamped to 0..50 while still a double (negative values and -inf
// select 0; 51 and more, +inf, 50). False for NaN, which selects nothing.
bool harmonicIndexFor(double value, unsigned& index);

}  // namespace itech_pm
