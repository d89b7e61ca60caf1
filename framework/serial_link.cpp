/*
 * Adapts the platform layer's serial calls to Boost.Asio ports. Opening hands the platform's
 * descriptor to the port, configuring applies the line settings to its native handle, and closing
 * releases the platform hold before the port closes.
 */
#include "framework/serial_link.h"

#include <boost/system/system_error.hpp>
#include <system_error>

#include "platform/serial_port.h"

namespace {

boost::system::error_code toBoost(const std::error_code& error) {
    // Keeps the error number and pairs it with Boost's generic category.
    return boost::system::error_code(error.value(), boost::system::generic_category());
}

}  // namespace

bool openSerialPort(boost::asio::serial_port& port, const std::string& name, boost::system::error_code& error) {
    std::error_code openError;
    const int fd = platform::openSerialPort(name, openError);
    if (fd < 0) {
        error = toBoost(openError);
        return false;
    }
    port.assign(fd, error);
    if (error) {
        // The port did not take the descriptor, so it is closed here, or it would stay open with
        // nothing owning it.
        platform::closeSerialPort(fd);
        return false;
    }
    return true;
}

void configureSerialPort(boost::asio::serial_port& port, int baudRate) {
    // Refused as the port would refuse the option it cannot take.
    if (baudRate <= 0)
        throw boost::system::system_error(toBoost(std::make_error_code(std::errc::invalid_argument)), "set_option");
    platform::SerialLine line;
    // The check above leaves only positive values, so the cast to unsigned keeps the number
    // unchanged.
    line.baudRate = static_cast<unsigned>(baudRate);
    std::error_code error;
    if (!platform::configureSerialLine(port.native_handle(), line, error))
        throw boost::system::system_error(toBoost(error), "set_option");
}

void closeSerialPort(boost::asio::serial_port& port) {
    // Returning on a closed port makes the call harmless to repeat.
    if (!port.is_open()) return;
    platform::releaseSerialPort(port.native_handle());
    port.close();
}
