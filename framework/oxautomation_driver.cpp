#include "framework/oxautomation_driver.h"

#include <algorithm>
#include <boost/format.hpp>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "framework/call_gate.h"
#include "platform/exit_order.h"
#include "platform/module_path.h"

OXAutomationDriver* globalDriver = nullptr;

OXAutomationDriver::OXAutomationDriver(int id, const std::string& name, const std::string& version)
    : id(id), name(name), version(version) {}

OXAutomationDriver::~OXAutomationDriver() {
    // A host may still call an export after the device is gone (from its
    // own global object's destructor at the process end): it then finds no
    // driver instead of a destroyed one.
    if (globalDriver == this) globalDriver = nullptr;
#if OXA_HAS_DEBUG_LOG
    std::cout << "OXAutomationDriver::~OXAutomationDriver" << std::endl;
#endif
}

#if OXA_HAS_EXTRA_OPERATIONS
int OXAutomationDriver::allocate(int) {
    return 0;
}
int OXAutomationDriver::release(int) {
    return 0;
}
int OXAutomationDriver::registerCallback(int, int) {
    return 0;
}
int OXAutomationDriver::reserved(int) {
    return 0;
}
#endif

std::string OXAutomationDriver::configurationXml() {
    return {};
}

bool OXAutomationDriver::isConnected() {
    PointValue value{};
    char errorText[OXA_ERROR_TEXT_SIZE] = {};
    try {
        return getValue(0, &value, errorText) == 0;
    } catch (...) {
        // A read that throws is a read that failed.
        return false;
    }
}

void OXAutomationDriver::addPoint(Point& point, bool autoId) {
    if (autoId) point.id = static_cast<int>(points.size());
    points.push_back(point);
}

Point& OXAutomationDriver::findPoint(int id) {
    for (Point& point : points)
        if (point.id == id) return point;
    throw std::out_of_range((boost::format("Not supported point %d") % id).str());
}

ConfigItem* OXAutomationDriver::findConfigItem(const std::string& name) {
    for (ConfigItem* item : items)
        if (item->name == name) return item;
    throw std::out_of_range((boost::format("Not supported configuration item %s") % name).str());
}

void OXAutomationDriver::setError(char* errorText, const std::string& message) {
#if OXA_HAS_DEBUG_LOG
    if (debug) {
        std::ofstream log("oxautomation.log", std::ios::app);
        if (log) log << message;
    }
#endif
    if (!errorText) return;
    const std::size_t length = std::min<std::size_t>(message.size(), OXA_ERROR_TEXT_SIZE - 1);
    std::memcpy(errorText, message.data(), length);
    errorText[length] = '\0';
}

void registerDriver(OXAutomationDriver* driver) {
    globalDriver = driver;
    // The plug-in's end begins by letting the calls inside return.
    platform::setEndStart(oxa::closeExports);
    // The plug-in's own file: the object that holds this very function's
    // export, resolved while the working directory is still the loader's.
    std::string file = platform::moduleFileOf(reinterpret_cast<const void*>(&ox_get_config));
    if (file.empty()) {
        std::cerr << "GetModuleHandle returned " << 0 << std::endl;
        file = platform::programFile();
    }
    driver->modulePath = file;
    std::cout << "Real module name " << driver->modulePath << "  " << driver->moduleStem() << std::endl;
}
