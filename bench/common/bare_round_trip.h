#pragma once
// The floor a serial driver's query rate is set against: the same request
// and reply on the same line with nothing else around them (write the
// request, read the reply up to its terminator, the next request).
#include <chrono>
#include <string>

namespace oxbench {

// Mean microseconds of one request/reply on the serial device `path`, `count`
// round trips one after the other. The peer must answer each `request` with
// bytes ending in `terminator` (the reply is read up to it). Throws
// std::runtime_error when the line fails, or when the round trips take longer
// than `limit` in all (a silent peer ends the benchmark instead of hanging it).
double bareRoundTrip(const std::string& path, const std::string& request, char terminator, int count,
                     std::chrono::seconds limit = std::chrono::seconds(10));

}  // namespace oxbench
