#pragma once
// How the Manson SDP supply's replies are read and its values written: the
// status flags of GPAL, the fixed-width fields of GETS (VVVCCC: 0.1 V,
// 0.01 A) and GETD (VVVVCCCC: 0.01 V, 0.001 A), and the four-digit arguments
// of VOLT and CURR.
#include <string>

namespace sdp {

inline constexpr std::size_t flagCount = 14;
// Positions in the status flags, from the left.
inline constexpr std::size_t regulationFlag = 0;  // "0": constant current
inline constexpr std::size_t outputFlag = 12;     // "1": on
inline constexpr std::size_t lockFlag = 13;       // "0": panel locked

// A GPAL token is at least one character of anything and then exactly 14
// characters "0" or "1" ending it; `flags` gets those 14.
bool statusFlags(const std::string& token, std::string& flags);

// The value of the point `pointName` from the token its query returned:
// false when the token does not carry it (no status flags; a field cut off).
// A field that is not a number reads as 0.
bool decode(const std::string& pointName, const std::string& token, double& value);

// SESS (lock) for a value above 0, ENDS otherwise.
std::string lockWord(double value);
// SOUT's argument: "00" switches on (any value but 0), "01" off.
std::string outputArgument(double value);
// VOLT's and CURR's four digits (0.1 V, 0.01 A): false when the value does
// not fit them.
bool voltageArgument(double volts, std::string& argument);
bool currentArgument(double amperes, std::string& argument);

}  // namespace sdp
