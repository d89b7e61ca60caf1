// A device for exercising the console: points that read, refuse, or fail in
// the ways an instrument does, and a connection that comes up after a set
// number of checks.
//
// Points: 0 voltage (writable), 1 current (read-only, 1.5), 2 broken (reading
// fails), 3 link (writing fails with a time-out of the link), 4 settle
// (writing fails: the output did not settle).
#include <sstream>
#include <stdexcept>

#include "framework/oxautomation_driver.h"

namespace {

class ConsoleStub : public OXAutomationDriver {
public:
    ConsoleStub() : OXAutomationDriver(0, "Console Stub", "9.9.9") {
        registerDriver(this);
        struct Row {
            const char *name, *caption, *unit;
            bool readonly;
        };
        const Row rows[] = {{"voltage", "Voltage", "V", false},
                            {"current", "Current", "A", true},
                            {"broken", "Broken", "", true},
                            {"link", "Link", "V", false},
                            {"settle", "Settle", "V", false}};
        for (const Row& row : rows) {
            Point point;
            point.setName(row.name).setCaption(row.caption).setType("float").setUnit(row.unit);
            point.readonly = row.readonly;
            addPoint(point, true);
        }
        addConfigItem<std::string>("COM1").setName("port").setCaption("Port").setType("string");
        addConfigItem<int>(0).setName("connectAfter").setCaption("Connect after").setType("int");
    }

    bool isConnected() override { return ++checks_ > configValue<int>("connectAfter").value; }

    int getValue(int pointId, PointValue* value, char* errorText) override {
        const Point& point = findPoint(pointId);
        if (point.name == "broken") {
            setError(errorText, "Read error");
            return -1;
        }
        value->value = point.name == "voltage" ? voltage_ : point.name == "current" ? 1.5 : 0.0;
        return 0;
    }

    int setValue(int pointId, PointValue* value, char* errorText) override {
        const Point& point = findPoint(pointId);
        if (point.name == "link") {
            setError(errorText, "Communication Timeout");
            return -1;
        }
        if (point.name == "settle") {
            setError(errorText, "Value set timeout");
            return -2;
        }
        voltage_ = value->value;
        return 0;
    }

    int setConfig(const char* xml, char* errorText) override {
        std::istringstream in(xml);
        if (readConfiguration(in, errorText) != 0) return -1;
        checks_ = 0;
        return 0;
    }

private:
    int checks_ = 0;
    double voltage_ = 0.0;
};

ConsoleStub device;

}  // namespace
