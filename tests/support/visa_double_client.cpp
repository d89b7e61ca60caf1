/*
 * Loads a shared library that plays the VISA layer for tests, then drives it. The constructor
 * resolves eight exported functions by name and refuses the library unless every one is present.
 * It then resets the double. Each method forwards to one export, passing strings as a pointer and
 * a length. log() copies each recorded entry out with a size query followed by a filling call.
 */
#include <stdexcept>

#include "tests/support/visa_double.h"

namespace oxtest {

VisaDouble::VisaDouble(const std::string& file) {
    // A file that cannot be opened throws here, with the loader's own reason, so no half-made
    // client exists.
    if (!library_.open(file)) throw std::runtime_error("cannot load " + file + ": " + library_.lastError());
    reset_ = library_.function<decltype(reset_)>("visadouble_reset");
    script_ = library_.function<decltype(script_)>("visadouble_script");
    addResource_ = library_.function<decltype(addResource_)>("visadouble_add_resource");
    setReply_ = library_.function<decltype(setReply_)>("visadouble_set_reply");
    holdReads_ = library_.function<decltype(holdReads_)>("visadouble_hold_reads");
    logSize_ = library_.function<decltype(logSize_)>("visadouble_log_size");
    logEntry_ = library_.function<decltype(logEntry_)>("visadouble_log_entry");
    clearLog_ = library_.function<decltype(clearLog_)>("visadouble_clear_log");
    // All eight are checked together: any one missing means the file is some other library.
    if (!reset_ || !script_ || !addResource_ || !setReply_ || !holdReads_ || !logSize_ || !logEntry_ || !clearLog_)
        throw std::runtime_error(file + " is not the test double: " + library_.lastError());
    // The reset makes every new client start from the double's initial state.
    reset_();
}

void VisaDouble::reset() {
    reset_();
}

void VisaDouble::script(const std::string& function, std::int32_t status, long long value, const std::string& bytes) {
    // The bytes go as data and size, so embedded NULs reach the double; the function name goes as
    // a C string.
    script_(function.c_str(), status, value, bytes.data(), bytes.size());
}

void VisaDouble::addResource(const std::string& name) {
    addResource_(name.c_str());
}

void VisaDouble::setReply(const std::string& bytes) {
    setReply_(bytes.data(), bytes.size());
}

void VisaDouble::holdReads(bool untilTeardown) {
    // The C interface takes an int, so the bool becomes 1 or 0.
    holdReads_(untilTeardown ? 1 : 0);
}

std::vector<std::string> VisaDouble::log() {
    std::vector<std::string> entries;
    // The count is read once, so entries logged while the loop runs are not returned.
    const std::size_t n = logSize_();
    for (std::size_t i = 0; i < n; ++i) {
        // The first call has no buffer and gives the entry's length. One byte more leaves room for
        // the terminator written by the filling call, which pop_back drops. For example, "abc"
        // gives a length of 3, a buffer of 4, and then "abc".
        std::string entry(logEntry_(i, nullptr, 0) + 1, '\0');
        logEntry_(i, entry.data(), entry.size());
        entry.pop_back();
        entries.push_back(entry);
    }
    return entries;
}

void VisaDouble::clearLog() {
    clearLog_();
}

}  // namespace oxtest
