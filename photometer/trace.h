#pragma once
// The library's diagnostic records: through Boost.Log at severity trace, as
// the trivial logger's go. No sink is set up, so Boost.Log's default one
// prints them on standard output.
#include <functional>
#include <memory>
#include <string>

namespace corvane {

void trace(const std::string& text);

// Keeps the library's logger, and Boost.Log's core and default sink with it,
// alive while the result is held. Every meter holds it for its whole life, so
// that it may trace until its threads are joined, even when a host releases
// it at the process end.
std::shared_ptr<void> holdTrace();

// Where a component sends its trace records; the library's logger unless a
// test or benchmark passes its own.
using TraceSink = std::function<void(const std::string&)>;

}  // namespace corvane
