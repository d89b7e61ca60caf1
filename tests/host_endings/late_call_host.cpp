// A program whose own global object outlives the plug-in's device object: it
// is made before the plug-in is loaded, so the process end destroys it after
// the device, and its destructor calls the exports late. For
// host_endings_plugin_test:
//
//   oxa_late_call_host PLUGIN
//
// Prints one line per late call: "late <export> <status> <error text>".
#include <iostream>
#include <string>

#include "include/oxautomation.h"
#include "platform/dynamic_library.h"

namespace {

struct LateCaller {
    ox_get_value_fn getValue = nullptr;
    ox_get_config_fn getConfig = nullptr;
    ox_allocate_fn allocate = nullptr;

    ~LateCaller() {
        if (getValue) {
            PointValueLong value{};  // room for either record
            char error[OXA_ERROR_TEXT_SIZE] = "untouched";
            const int status = getValue(0, reinterpret_cast<PointValue*>(&value), error);
            std::cout << "late ox_get_value " << status << " " << error << std::endl;
        }
        if (getConfig) {
            char error[OXA_ERROR_TEXT_SIZE] = "untouched";
            const int status = getConfig(nullptr, error);
            std::cout << "late ox_get_config " << status << " " << error << std::endl;
        }
        if (allocate) std::cout << "late ox_allocate " << allocate(0) << std::endl;
    }
};

LateCaller lateCaller;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " PLUGIN" << std::endl;
        return 2;
    }
    platform::DynamicLibrary plugin;
    if (!plugin.open(argv[1])) {
        std::cerr << plugin.lastError() << std::endl;
        return 1;
    }
    lateCaller.getValue = plugin.function<ox_get_value_fn>("ox_get_value");
    lateCaller.getConfig = plugin.function<ox_get_config_fn>("ox_get_config");
    lateCaller.allocate = plugin.function<ox_allocate_fn>("ox_allocate");
    // The plug-in stays loaded to the end, as most hosts leave it.
    plugin.release();
    return 0;
}
