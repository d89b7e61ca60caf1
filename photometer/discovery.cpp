#include "photometer/discovery.h"

#include <memory>
#include <mutex>
#include <ostream>
#include <type_traits>

#include "platform/usb_serial_ports.h"

namespace corvane {

void enumerateDevices(std::vector<DeviceInfo>& ports) {
    for (const auto& usb : platform::listUsbSerialPorts()) {
        DeviceInfo info;
        info.vid = "VID_" + usb.vendorId;
        info.pid = "PID_" + usb.productId;
        info.busDesc = usb.product;
        info.usbDesc = usb.product;
        info.portName = usb.devicePath;
        info.instanceId = usb.usbPath;
        info.manufacturer = usb.manufacturer;
        // The driver tells an FTDI converter; its USB strings may be the
        // meter maker's own.
        if (usb.driver == "ftdi_sio") info.deviceNumber = usb.serial;
        ports.push_back(std::move(info));
    }
}

std::string resolvePort(const std::string& name, std::ostream& out) {
    std::vector<DeviceInfo> ports;
    enumerateDevices(ports);
    for (const auto& port : ports) {
        out << "port: " << port.portName << " bus_desc: " << port.busDesc << " usb_desc: " << port.usbDesc
            << " manufacturer: " << port.manufacturer << " device_number: " << port.deviceNumber << std::endl;
        if (port.deviceNumber.find(name) != std::string::npos) return port.portName;
    }
    return name;
}

namespace {

// The list created last; every list operation runs under the mutex, so two
// threads never walk or release one list at once. A list that one caller
// walked to its end through the current-list form (a null handle) is gone
// while the caller that made it may still hold it: handles are checked
// against the lists still alive, and a released one reads as an ended list.
// Plain data that is never destroyed: a host may walk its list from its own
// clean-up at the process end, after the library's static objects are gone.
std::mutex listMutex;
OXDeviceList* currentList = nullptr;
OXDeviceList* firstLive = nullptr;  // linked through nextLive
static_assert(std::is_trivially_destructible_v<std::mutex>);

bool isLive(const OXDeviceList* list) {
    for (const OXDeviceList* live = firstLive; live; live = live->nextLive)
        if (live == list) return true;
    return false;
}

void forget(const OXDeviceList* list) {
    for (OXDeviceList** link = &firstLive; *link; link = &(*link)->nextLive) {
        if (*link == list) {
            *link = list->nextLive;
            return;
        }
    }
}

}  // namespace

OXDeviceList* listDevices() {
    auto list = std::make_unique<OXDeviceList>();
    std::vector<DeviceInfo> ports;
    enumerateDevices(ports);
    for (const auto& port : ports)
        if (port.deviceNumber.size() > 1) list->numbers.push_back(port.deviceNumber);
    std::lock_guard<std::mutex> lock(listMutex);
    list->nextLive = firstLive;
    firstLive = list.get();
    currentList = list.release();
    return currentList;
}

const char* nextDevice(OXDeviceList** handle, std::ostream& out) {
    std::lock_guard<std::mutex> lock(listMutex);
    OXDeviceList** from = handle ? handle : &currentList;
    OXDeviceList* list = *from;
    if (!list) return nullptr;
    if (!isLive(list)) {  // released through another reference
        *from = nullptr;
        return nullptr;
    }
    if (list->cursor < list->numbers.size()) return list->numbers[list->cursor++].c_str();
    forget(list);
    delete list;
    out << "Release OXDeviceList " << std::endl;
    *from = nullptr;
    if (currentList == list) currentList = nullptr;
    return nullptr;
}

}  // namespace corvane
