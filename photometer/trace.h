#pragma once
// The library's diagnostic records: Boost.Log's trivial logger at severity
// trace. No sink is set up, so Boost.Log's default one prints them on
// standard output.
#include <functional>
#include <string>

namespace corvane {

void trace(const std::string& text);

// Where a component sends its trace records; the library's logger unless a
// test or benchmark passes its own.
using TraceSink = std::function<void(const std::string&)>;

}  // namespace corvane
