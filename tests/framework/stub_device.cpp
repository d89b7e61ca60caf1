// A device with no instrument behind it, built once per framework profile so
// that the tests can drive the framework through the exports alone.
//
// Points:  0 reading      read-only; reads 42.5 or fails, as point0Mode says
//          1 point0Mode   0 point 0 reads, 1 it fails, 2 it alternates
//                         starting with a success, 3 alternates starting
//                         with a failure
//          2 echo         reads back what was written
//          3 throwing     any access throws
//          4 errorLength  writing n fails with a message of n characters
#include <sstream>
#include <stdexcept>
#include <string>

#include "framework/oxautomation_driver.h"

#ifdef STUB_ITECH_AC
#include "drivers/itech_ac/itech_ac_table.h"
#endif

namespace {

#ifdef STUB_ITECH_AC
constexpr const char* stubName = itech_ac::caption;
constexpr const char* stubVersion = itech_ac::version;
#else
constexpr const char* stubName = "Stub <Device> & \"Co\"";
constexpr const char* stubVersion = "1.2.3";
#endif

class StubDevice : public OXAutomationDriver {
public:
    StubDevice() : OXAutomationDriver(0, stubName, stubVersion) {
        registerDriver(this);
        createPoints();
        createConfigItems();
    }

    // An unknown id throws out of findPoint; the export turns that into -1
    // and "Not supported point <id>".
    int getValue(int pointId, PointValue* value, char* errorText) override {
        Point& point = findPoint(pointId);
        if (point.name == "reading" || pointId == 0) {
            if (!point0Readable()) {
                setError(errorText, "reading failed");
                return -1;
            }
            value->value = 42.5;
        } else if (point.name == "point0Mode") {
            value->value = mode_;
        } else if (point.name == "echo") {
            value->value = echo_;
        } else if (point.name == "throwing") {
            throw std::runtime_error("stub failure");
        }
        return 0;
    }

    int setValue(int pointId, PointValue* value, char* errorText) override {
        Point& point = findPoint(pointId);
        if (point.name == "point0Mode") {
            mode_ = static_cast<int>(value->value);
            alternate_ = mode_ == 3;
        } else if (point.name == "echo") {
            echo_ = value->value;
        } else if (point.name == "throwing") {
            throw 17;  // not even a std::exception
        } else if (point.name == "errorLength") {
            std::string message;
            for (int i = 0; i < static_cast<int>(value->value); ++i) message += char('a' + i % 26);
            setError(errorText, message);
            return -1;
        }
        return 0;
    }

    int setConfig(const char* xml, char* errorText) override {
        std::istringstream in(xml);
        if (readConfiguration(in, errorText) != 0) return -1;
        save_config(configFilePath());
        return 0;
    }

private:
    bool point0Readable() {
        switch (mode_) {
            case 0:
                return true;
            case 1:
                return false;
            default: {
                const bool readable = !alternate_;
                alternate_ = !alternate_;
                return readable;
            }
        }
    }

#ifdef STUB_ITECH_AC
    void createPoints() {
        addPoints(itech_ac::points);
        mode_ = 1;  // no instrument: never connected
    }

    void createConfigItems() {
        addConfigItems(itech_ac::items);
    }
#else
    void createPoints() {
        const char* names[] = {"reading", "point0Mode", "echo", "throwing", "errorLength"};
        const double defaults[] = {0.1, 1234567.0, 0.0, 1.0, 9600.0};
        for (int i = 0; i < 5; ++i) {
            Point point;
            point.setName(names[i]).setCaption(std::string("Caption ") + names[i]).setType("float").setUnit("V");
            point.defaultValue = defaults[i];
            point.readonly = i == 0;
#if OXA_VISIBLE_POINTS
            point.visible = i != 3;
#endif
            point.id = 77;  // replaced: ids follow the table
            addPoint(point, true);
        }
        // One point untouched, as a new Point is written.
        Point plain;
        addPoint(plain, true);
    }

    void createConfigItems() {
        addConfigItem<std::string>("COM1").setName("port").setCaption("Port").setType("string");
        addConfigItem<int>(9600).setName("baudrate").setCaption("Baudrate").setType("int");
        addConfigItem<double>(0.1).setName("tolerance").setCaption("Tolerance").setType("double").setUnit("V");
        addConfigItem<double>(1234567.0).setName("big").setCaption("Big").setType("double");
        addConfigItem<double>(0.0).setName("zero").setCaption("Zero").setType("double");
        addConfigItem<double>(1.0).setName("one").setCaption("One").setType("double");
        addConfigItem<bool>(true).setName("enabled").setCaption("Enabled").setType("bool");
        addConfigItem<std::string>("  ").setName("blank").setCaption("Blank").setType("string");
        addConfigItem<std::string>("").setName("empty").setCaption("Empty").setType("string");
        addConfigItem<std::string>("<a&b>\"c'").setName("escaped").setCaption("Esc <&>").setType("string");
    }
#endif

    int mode_ = 0;
    bool alternate_ = false;
    double echo_ = 0.0;
};

StubDevice device;

}  // namespace
