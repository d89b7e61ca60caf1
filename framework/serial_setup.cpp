#include "framework/serial_setup.h"

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "framework/oxautomation_driver.h"
#include "framework/serial_link.h"

namespace {

template <class T>
const T& itemValue(OXAutomationDriver& driver, const std::string& name) {
    auto* item = dynamic_cast<BaseConfigItem<T>*>(driver.findConfigItem(name));
    if (!item) throw std::logic_error("configuration item " + name + " has another type");
    return item->value;
}

}  // namespace

int applySerialConfiguration(OXAutomationDriver& driver, boost::asio::serial_port& port, const char* xml,
                             char* errorText) {
    closeSerialPort(port);

    std::istringstream document(xml ? xml : "");
    if (driver.readConfiguration(document, errorText) != 0) return -1;
    driver.save_config(driver.configFilePath());  // a configuration that cannot be saved still applies

    boost::system::error_code openError;
    if (!openSerialPort(port, itemValue<std::string>(driver, "port"), openError)) {
        driver.setError(errorText, "Open COM port failed.");
        return -1;
    }
    std::cout << "COM Port ok" << std::endl;
    configureSerialPort(port, itemValue<int>(driver, "baudrate"));
    return 0;
}
