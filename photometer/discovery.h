#pragma once
// Finding the photometers: the USB serial ports, those of FTDI converters
// with the converter's USB serial number as the meter's device number, and
// the lists of device numbers handed to callers.
#include <iosfwd>
#include <string>
#include <vector>

namespace corvane {

struct DeviceInfo {
    std::string vid;           // "VID_0403"
    std::string pid;           // "PID_6001"
    std::string busDesc;       // the USB product string
    std::string usbDesc;       // the same
    std::string portName;      // the device path: /dev/ttyUSB0
    std::string instanceId;    // the USB device's sysfs name
    std::string manufacturer;  // the USB manufacturer string
    std::string deviceNumber;  // FTDI-backed ports only: the USB serial number
};

// The USB serial ports, sorted by name.
void enumerateDevices(std::vector<DeviceInfo>& ports);

// The port of the first device whose device number contains `name`, listing
// the ports looked at on `out` ("port: ... device_number: ..."); `name`
// itself when none matches (a port name such as COM3 or /dev/ttyUSB0).
std::string resolvePort(const std::string& name, std::ostream& out);

}  // namespace corvane

// The device numbers of one oxpm_list_devices call and a cursor into them.
struct OXDeviceList {
    std::vector<std::string> numbers;
    std::size_t cursor = 0;
    OXDeviceList* nextLive = nullptr;  // the lists not yet released
};

namespace corvane {

// A new list, which becomes the current one.
OXDeviceList* listDevices();
// The next number of *handle (the current list when handle is null), or null
// at the end, when the list is released with a line on `out`.
const char* nextDevice(OXDeviceList** handle, std::ostream& out);

}  // namespace corvane
