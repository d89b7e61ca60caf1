#include "photometer/trace.h"

#include <boost/log/attributes/attribute_value_impl.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sources/logger.hpp>
#include <boost/log/trivial.hpp>

#include "platform/held_instance.h"

namespace corvane {

namespace {

// Every record is at severity trace, so the severity is an attribute of the
// logger itself, under the name the trivial logger gives it: the records
// reach Boost.Log's core and its default sink exactly as the trivial
// logger's do, without the per-thread severity slot a severity logger keeps
// (a process-wide object of Boost.Log's, gone early at the process end).
//
// The message goes into the record under a name taken when the logger is
// made: Boost.Log's stream looks the name up in a table of its own for every
// record, a table the process end frees early too.
class Logger : public boost::log::sources::logger_mt {
public:
    Logger() : message_(boost::log::expressions::tag::message::get_name()) {
        add_attribute("Severity", boost::log::attributes::constant<boost::log::trivial::severity_level>(
                                      boost::log::trivial::trace));
    }

    void write(const std::string& text) {
        boost::log::record record = open_record();
        if (!record) return;
        record.attribute_values().insert(message_, boost::log::attributes::make_attribute_value(text));
        push_record(boost::move(record));
    }

private:
    const boost::log::attribute_name message_;
};

// The library's logger lives while a meter holds it and goes with the last
// holder. Boost.Log's trivial logger is made lazily on the first record, so
// the process end destroys it before whatever a host registered earlier (an
// atexit routine, a static holder) releases its meter; this one, holding
// Boost.Log's core, serves the meter's threads until they are joined.
platform::HeldInstance<Logger> logger;

}  // namespace

std::shared_ptr<void> holdTrace() {
    return logger.hold();
}

void trace(const std::string& text) {
    // Without a meter (tests of the decoder alone) the record gets a logger
    // of its own.
    logger.hold()->write(text);
}

}  // namespace corvane
