#include "photometer/trace.h"

#include <boost/log/trivial.hpp>

namespace corvane {

namespace {

// Made once, under the guard of a local static, before any thread logs
// through it: Boost.Log's own lazy set-up is not visible to ThreadSanitizer.
boost::log::trivial::logger_type& logger() {
    static boost::log::trivial::logger_type& made = boost::log::trivial::logger::get();
    return made;
}

}  // namespace

void trace(const std::string& text) {
    BOOST_LOG_SEV(logger(), boost::log::trivial::trace) << text;
}

}  // namespace corvane
