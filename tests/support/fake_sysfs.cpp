/*
 * Builds a throwaway directory tree under the temporary folder in the kernel's sysfs layout for
 * ttys, and sets environment variables for a scope. The constructor makes the root with empty
 * sys/class/tty and dev folders. Each add method then creates a tty's folder under sys/devices and
 * links it into sys/class/tty, and the destructor removes the whole tree. ScopedEnvironment saves
 * any earlier value when built and puts it back when destroyed.
 */
#include "tests/support/fake_sysfs.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace oxtest {

namespace {

// Creates any missing parent folders first, so callers can write a file at any depth.
void writeFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// A symlink at `link` to `target`, written relative to the link's folder.
void relativeLink(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    // The target is made relative to the link's own folder, so the tree still resolves wherever
    // root lies. A link that already exists makes this throw.
    fs::create_directory_symlink(fs::relative(target, link.parent_path()), link);
}

const char* const hostController = "sys/devices/pci0000:00/0000:00:14.0/usb1";

}  // namespace

FakeSysfs::FakeSysfs() {
    std::string pattern = (fs::temp_directory_path() / "oxa-sysfs-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string in place, which is why the string's own buffer is
    // passed.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directories(fs::path(root_) / "sys/class/tty");
    fs::create_directories(fs::path(root_) / "dev");
}

FakeSysfs::~FakeSysfs() {
    std::error_code ignored;
    // Uses the error_code overload so the destructor never throws.
    fs::remove_all(root_, ignored);
}

void FakeSysfs::addUsbPort(const std::string& tty, const std::string& driver, const FakeUsbDevice& usb,
                           const std::string& device) {
    const fs::path root = root_;
    // With busPath "1-1", this is <root>/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1.
    const fs::path usbDevice = root / hostController / usb.busPath;
    writeFile(usbDevice / "idVendor", usb.vendorId + "\n");
    writeFile(usbDevice / "idProduct", usb.productId + "\n");
    if (!usb.serial.empty()) writeFile(usbDevice / "serial", usb.serial + usb.lineEnd);
    if (!usb.product.empty()) writeFile(usbDevice / "product", usb.product + usb.lineEnd);
    if (!usb.manufacturer.empty()) writeFile(usbDevice / "manufacturer", usb.manufacturer + usb.lineEnd);
    // The interface, the converter's port below it and the tty's class folder.
    const fs::path port = usbDevice / (usb.busPath + ":1.0") / tty;
    const fs::path classFolder = port / "tty" / tty;
    fs::create_directories(classFolder);
    writeFile(classFolder / "dev", "188:0\n");
    const fs::path driverFolder = root / "sys/bus/usb-serial/drivers" / driver;
    fs::create_directories(driverFolder);
    relativeLink(driverFolder, port / "driver");
    relativeLink(port, classFolder / "device");
    relativeLink(classFolder, root / "sys/class/tty" / tty);
    // `device` is linked exactly as given, not made relative.
    if (!device.empty()) fs::create_symlink(device, root / "dev" / tty);
}

void FakeSysfs::addPlainPort(const std::string& tty) {
    const fs::path root = root_;
    const fs::path port = root / "sys/devices/platform/serial8250";
    const fs::path classFolder = port / "tty" / tty;
    fs::create_directories(classFolder);
    const fs::path driverFolder = root / "sys/bus/platform/drivers/serial8250";
    fs::create_directories(driverFolder);
    // Every plain port shares the serial8250 folder, so its driver link is made only by the first
    // call; a second link would throw.
    if (!fs::exists(port / "driver")) relativeLink(driverFolder, port / "driver");
    relativeLink(port, classFolder / "device");
    relativeLink(classFolder, root / "sys/class/tty" / tty);
}

void FakeSysfs::addVirtualTty(const std::string& tty) {
    const fs::path root = root_;
    const fs::path classFolder = root / "sys/devices/virtual/tty" / tty;
    fs::create_directories(classFolder);
    relativeLink(classFolder, root / "sys/class/tty" / tty);
}

ScopedEnvironment::ScopedEnvironment(const std::string& name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name.c_str())) {
        had_ = true;
        previous_ = old;
    }
    // An empty value cannot be set: it unsets the variable instead.
    if (value.empty())
        unsetenv(name.c_str());
    else
        setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
    // With no earlier value, the variable is unset even if something else set it meanwhile.
    if (had_)
        setenv(name_.c_str(), previous_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace oxtest
