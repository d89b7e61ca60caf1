#pragma once
// The opening sequence every serial device's setConfig shares: close the
// link, read the document, save it, open the configured port and set it up.
// What a device says to its instrument afterwards is its own.
#include <boost/asio/serial_port.hpp>
#include <string>

class OXAutomationDriver;

// 1. closes `port` when it is open; 2. reads the items from `xml` (-1 with
// readConfiguration's text; the port stays closed); 3. saves the document to
// the configuration file (a file that cannot be written changes nothing);
// 4. opens the port named by the text item `port` (-1 with "Open COM port
// failed."); 5. prints "COM Port ok"; 6. sets the int item `baudrate`, 8 data
// bits, no parity, one stop bit, no flow control. Returns 0 with the port
// open and set up. A failure to close or set up the port is thrown as
// boost::system::system_error (its text names the operation); a port that
// opened stays open then.
int applySerialConfiguration(OXAutomationDriver& driver, boost::asio::serial_port& port, const char* xml,
                             char* errorText);

// The same for a device whose port runs at one rate (no item `baudrate`):
// step 6 sets `baudRate`.
int applySerialConfiguration(OXAutomationDriver& driver, boost::asio::serial_port& port, const char* xml,
                             char* errorText, int baudRate);

// Steps 4 to 6 alone, for a device that reads and saves a document of its
// own (after closing the port itself): opens `portName`, prints "COM Port
// ok", sets `baudRate`, 8N1, no flow control. 0, or -1 with "Open COM port
// failed."; set-up failures are thrown as above.
int openConfiguredPort(OXAutomationDriver& driver, boost::asio::serial_port& port, const std::string& portName,
                       int baudRate, char* errorText);
