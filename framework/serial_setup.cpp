/*
 * Runs the serial setConfig sequence: it closes the port, reads and saves the configuration, then
 * opens the port named by the item port and configures it. The two applySerialConfiguration
 * overloads differ only in where the baud rate comes from. They pass it to apply as a callable, so
 * the item is looked up only once the port is open. openConfiguredPort skips the document steps.
 */
#include "framework/serial_setup.h"

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "framework/oxautomation_driver.h"
#include "framework/serial_link.h"

namespace {

// Requires the named item's value type to be exactly T. A null result from findConfigItem also
// ends in the throw, because dynamic_cast of a null pointer gives null.
template <class T>
const T& itemValue(OXAutomationDriver& driver, const std::string& name) {
    auto* item = dynamic_cast<BaseConfigItem<T>*>(driver.findConfigItem(name));
    if (!item) throw std::logic_error("configuration item " + name + " has another type");
    return item->value;
}

// Steps 4 and 5.
bool openPort(OXAutomationDriver& driver, boost::asio::serial_port& port, const std::string& portName,
              char* errorText) {
    boost::system::error_code openError;
    if (!openSerialPort(port, portName, openError)) {
        driver.setError(errorText, "Open COM port failed.");
        return false;
    }
    std::cout << "COM Port ok" << std::endl;
    return true;
}

// The whole sequence; `baudRate()` is asked once the port is open.
template <class BaudRate>
int apply(OXAutomationDriver& driver, boost::asio::serial_port& port, const char* xml, char* errorText,
          BaudRate baudRate) {
    // Closing first means every -1 returned below leaves the port closed.
    closeSerialPort(port);

    // A null xml is read as an empty document, and readConfiguration reports on it as on any
    // other.
    std::istringstream document(xml ? xml : "");
    if (driver.readConfiguration(document, errorText) != 0) return -1;
    driver.save_config(driver.configFilePath());  // a configuration that cannot be saved still applies

    if (!openPort(driver, port, itemValue<std::string>(driver, "port"), errorText)) return -1;
    // A throw here leaves the port open, and the caller sees system_error rather than -1.
    configureSerialPort(port, baudRate());
    return 0;
}

}  // namespace

int applySerialConfiguration(OXAutomationDriver& driver, boost::asio::serial_port& port, const char* xml,
                             char* errorText) {
    // Looking up baudrate inside the lambda means a configuration that fails before the port opens
    // never needs that item. Capturing driver by reference is fine because the lambda runs only
    // within apply.
    return apply(driver, port, xml, errorText, [&] { return itemValue<int>(driver, "baudrate"); });
}

int applySerialConfiguration(OXAutomationDriver& driver, boost::asio::serial_port& port, const char* xml,
                             char* errorText, int baudRate) {
    return apply(driver, port, xml, errorText, [baudRate] { return baudRate; });
}

int openConfiguredPort(OXAutomationDriver& driver, boost::asio::serial_port& port, const std::string& portName,
                       int baudRate, char* errorText) {
    if (!openPort(driver, port, portName, errorText)) return -1;
    configureSerialPort(port, baudRate);
    return 0;
}
