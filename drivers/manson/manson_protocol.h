#pragma once
// How both Manson supplies talk: short ASCII requests ending in a carriage
// return, acknowledged by a reply ending in "OK\r" that carries a query's
// value before it. The SDP takes a device address after the command word;
// the SSP takes the argument straight after it. Kept apart from the serial
// session so that the byte handling can be tested and fuzzed on its own.
#include <string>

namespace Manson {

// What ends every reply.
inline constexpr const char* acknowledgement = "OK\r";

// SDP requests. A query carries " <address>" (" 0" for an address of 0 or
// less); a command carries " <address> " (a single blank for 0 or less) and
// then its argument, which may be empty: "SESS \r", "SESS 3 \r".
std::string sdpQuery(const std::string& word, int address);
std::string sdpCommand(const std::string& word, int address, const std::string& argument);

// SSP requests: the text, or the word with its argument directly after it
// ("GETS3\r", "SOUT1\r").
std::string sspQuery(const std::string& text);
std::string sspCommand(const std::string& word, const std::string& argument);

// The first token of a reply: leading blanks, tabs, CRs and LFs skipped, up
// to the next one of them. "OK\r" alone gives "OK".
std::string firstToken(const std::string& reply);

// The number in characters [start, start + length) of a fixed-width token,
// divided by `divisor`: false when the token is too short for the field. A
// field that is not a number reads as 0 (the rest of a field after its
// leading number is ignored).
bool fixedField(const std::string& token, std::size_t start, std::size_t length, double divisor, double& value);

// The figure of a four-digit value field: the integer part of
// value * scale + 0.5, written with four digits ("0123"). False, with
// `digits` untouched, when that figure does not lie in 0..9999 or does not
// exist (NaN, infinities): it would not fit the field.
bool fourDigits(double value, double scale, std::string& digits);

}  // namespace Manson
