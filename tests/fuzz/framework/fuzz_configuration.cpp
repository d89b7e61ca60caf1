// Any bytes as a configuration document: the reader must reject or accept
// them without crashing, and whatever it accepted must write back out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "framework/oxautomation_driver.h"

namespace {

class FuzzDevice : public OXAutomationDriver {
public:
    FuzzDevice() : OXAutomationDriver(0, "fuzz", "0") {
        addConfigItem<std::string>("COM1").setName("port");
        addConfigItem<int>(9600).setName("baudrate");
        addConfigItem<double>(0.1).setName("voltageTolerance");
        addConfigItem<bool>(false).setName("enabled");
        Point point;
        addPoint(point, true);
    }
    int getValue(int, PointValue*, char*) override { return -1; }
    int setValue(int, PointValue*, char*) override { return -1; }
    int setConfig(const char*, char*) override { return -1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzDevice device;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    char errorText[OXA_ERROR_TEXT_SIZE];
    device.readConfiguration(in, errorText);
    device.writeConfiguration();
    // A document may switch the error log on; keep it from growing run after run.
    std::remove("oxautomation.log");
    return 0;
}
