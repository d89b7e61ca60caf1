#include "photometer/trace.h"

#include <boost/log/trivial.hpp>

namespace corvane {

void trace(const std::string& text) {
    BOOST_LOG_TRIVIAL(trace) << text;
}

}  // namespace corvane
