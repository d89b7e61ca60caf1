#pragma once
// The serial ports that USB devices provide, as the kernel shows them in
// sysfs: every tty under <root>/sys/class/tty/ whose "device" has a USB
// device above it (the folder holding idVendor). <root> is the folder named
// by the environment variable OXA_SYSFS_ROOT, else "/".
#include <string>
#include <vector>

namespace platform {

struct UsbSerialPort {
    std::string name;        // ttyUSB0
    std::string devicePath;  // <root>/dev/ttyUSB0
    std::string driver;      // the tty device's driver: ftdi_sio, cp210x, cdc_acm ...
    std::string usbPath;     // the USB device's sysfs folder name (1-1.4)
    std::string vendorId;    // idVendor, as written there ("0403")
    std::string productId;   // idProduct
    std::string serial;      // the USB strings, line end stripped; empty when missing
    std::string product;
    std::string manufacturer;
};

// Sorted by tty name; empty when sysfs cannot be read.
std::vector<UsbSerialPort> listUsbSerialPorts();

// The root the ports are looked up under ("/" or OXA_SYSFS_ROOT).
std::string sysfsRoot();

}  // namespace platform
