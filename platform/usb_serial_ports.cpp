/*
 * Lists USB serial ports by reading the sysfs tree under a root folder, which is OXA_SYSFS_ROOT
 * when that is set and not empty. Each tty entry's device link is resolved, then its parents are
 * climbed to the first folder holding idVendor. The USB strings are read from that folder with
 * attribute(), and the result is sorted by tty name.
 */
#include "platform/usb_serial_ports.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace platform {

namespace {

// The first line of a sysfs attribute file, without its line end; empty
// when the file is missing or unreadable.
std::string attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    // Also empty when the file exists but has no line at all.
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

}  // namespace

std::string sysfsRoot() {
    const char* root = getenv("OXA_SYSFS_ROOT");
    // An empty variable counts as unset.
    return root && *root ? root : "/";
}

std::vector<UsbSerialPort> listUsbSerialPorts() {
    std::vector<UsbSerialPort> ports;
    const fs::path root = sysfsRoot();
    const fs::path ttys = root / "sys/class/tty";
    std::error_code error;
    fs::directory_iterator entries(ttys, error);
    // The error_code overload makes a missing tty folder give an empty list instead of an
    // exception.
    if (error) return ports;
    std::error_code ignored;
    // The climb below stops at this folder or at the filesystem root. If this call fails, `top` is
    // empty, and the climb stops only at the root.
    const fs::path top = fs::weakly_canonical(root / "sys", ignored);
    for (const auto& entry : entries) {
        const fs::path device = entry.path() / "device";
        std::error_code e;
        fs::path at = fs::canonical(device, e);
        if (e) continue;  // a virtual terminal: no device
        UsbSerialPort port;
        port.name = entry.path().filename().string();
        // The device path is built from the tty name under the root, not taken from the sysfs
        // link.
        port.devicePath = (root / "dev" / port.name).string();
        const fs::path driver = fs::canonical(device / "driver", e);
        // The driver stays empty when the tty's device has no driver link.
        if (!e) port.driver = driver.filename().string();
        // Up from the tty's device to the USB device (interface, then device).
        bool found = false;
        // For example, from .../1-1.4/1-1.4:1.0, the interface folder has no idVendor, so the
        // climb steps up to 1-1.4, which becomes usbPath.
        while (!at.empty() && at != at.root_path() && at != top) {
            if (fs::exists(at / "idVendor", e)) {
                found = true;
                break;
            }
            at = at.parent_path();
        }
        // A tty with no USB device above it is left out.
        if (!found) continue;
        port.usbPath = at.filename().string();
        port.vendorId = attribute(at / "idVendor");
        port.productId = attribute(at / "idProduct");
        port.serial = attribute(at / "serial");
        port.product = attribute(at / "product");
        port.manufacturer = attribute(at / "manufacturer");
        ports.push_back(std::move(port));
    }
    // Names compare as strings, so ttyUSB10 sorts before ttyUSB2.
    std::sort(ports.begin(), ports.end(),
              [](const UsbSerialPort& a, const UsbSerialPort& b) { return a.name < b.name; });
    return ports;
}

}  // namespace platform
