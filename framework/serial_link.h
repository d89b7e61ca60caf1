#pragma once
// A serial device's link on Boost.Asio: opening, setting up and closing the
// port through the platform layer, for every serial driver whatever it
// speaks (the SCPI exchanges are framework/scpi_serial_session.h).
#include <boost/asio/serial_port.hpp>
#include <boost/system/error_code.hpp>
#include <string>

// Opens `port` on the serial device that the configured `name` stands for
// (platform::serialDevicePath): exclusive, raw. False with `error` set when it
// cannot be opened.
bool openSerialPort(boost::asio::serial_port& port, const std::string& name, boost::system::error_code& error);

// Sets baud rate, 8 data bits, no parity, one stop bit, no flow control; any
// baud rate above 0. Throws boost::system::system_error on failure.
void configureSerialPort(boost::asio::serial_port& port, int baudRate);

// Gives up the exclusive hold and closes the port, when it is open.
void closeSerialPort(boost::asio::serial_port& port);
