#pragma once
// How the Manson SSP supply's replies are read and its values written: the
// output digit of GOUT, the selected preset of GABC, the VVVVCCCC fields of
// GETS and GETD (both 0.01 V and 0.01 A), and the preset digit followed by
// four digits of VOLT and CURR.
#include <string>

namespace ssp {

// A preset is one digit in every request that carries it.
bool presetFits(int preset);

// The integer part (toward zero) of a preset selection when it is one digit.
bool presetNumber(double value, int& preset);

// The value of the point `pointName` from the token its query returned:
// false when the token does not carry it (a field cut off). A field that is
// not a number reads as 0.
bool decode(const std::string& pointName, const std::string& token, double& value);

// SOUT's argument: "1" (any value but 0) or "0".
std::string outputArgument(double value);
// VOLT's and CURR's argument: the preset digit, then four digits of 0.01 V
// or 0.01 A. False when either does not fit.
bool valueArgument(int preset, double value, std::string& argument);

}  // namespace ssp
