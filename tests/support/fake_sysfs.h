#pragma once
// A sysfs tree of our own making, for device discovery without USB devices:
// <root>/sys/class/tty/<tty> links (relative, as the kernel makes them) to
// the tty's folder under <root>/sys/devices, whose "device" leads to the
// USB serial port with its "driver", below a USB interface and the USB
// device holding idVendor, idProduct and the USB strings. <root>/dev/<tty>
// links to the device the test chooses (a pseudo-terminal). Point
// OXA_SYSFS_ROOT at root() (ScopedEnvironment).
#include <string>

namespace oxtest {

struct FakeUsbDevice {
    std::string busPath = "1-1";  // the USB device's folder name
    std::string vendorId = "0403";
    std::string productId = "6001";
    std::string serial;  // empty: the file is missing
    std::string product;
    std::string manufacturer;
    std::string lineEnd = "\n";  // how the kernel ends each string
};

class FakeSysfs {
public:
    FakeSysfs();
    ~FakeSysfs();
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::string& root() const { return root_; }

    // A tty of a USB serial converter driven by `driver` (ftdi_sio, cp210x,
    // cdc_acm ...); <root>/dev/<tty> links to `device` unless empty.
    void addUsbPort(const std::string& tty, const std::string& driver, const FakeUsbDevice& usb,
                    const std::string& device = "");
    // A tty with a device but no USB device above it (a built-in port).
    void addPlainPort(const std::string& tty);
    // A tty without a device (a virtual terminal).
    void addVirtualTty(const std::string& tty);

private:
    std::string root_;
};

// Sets an environment variable for the object's lifetime (empty value:
// unset), putting back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const std::string& name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string previous_;
};

}  // namespace oxtest
