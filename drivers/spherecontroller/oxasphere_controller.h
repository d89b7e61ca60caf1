#pragma once
// The two-relay sphere controller on a serial port. Unlike the other
// drivers it has no configuration items and no point rows: it keeps its port
// name and its relays itself, writes and reads a document of its own, and
// reads its configuration file on every getConfig.
#include <iosfwd>
#include <map>
#include <string>

#include "drivers/common/serial_device.h"

class ScpiSerialSession;

struct RelayPoint {
    std::string name;
    std::string type;
    std::string unit;
    bool readonly = false;
};

class OXASphereController : public drivers::GuardedDevice<OXASphereController> {
public:
    OXASphereController();
    ~OXASphereController() override;

    // Reads the configuration file first, on every call.
    int getConfig(char* buffer, char* errorText) override;
    // The device's own document, built afresh (asks relay 1 for its state).
    std::string configurationXml() override;

    // Takes the port from the first configuration item of the document,
    // whatever its name ("COM1" when there is none): 0, or -1 with "Wrong
    // configuration XML format" and the port unchanged.
    int parseConfiguration(std::istream& xml, char* errorText);
    // Writes configurationXml to `path`, keeping the old file when that
    // fails: 0, or -1.
    int save_config(const std::string& path);

protected:
    std::string portName;
    std::map<int, RelayPoint> relays;

private:
    friend GuardedDevice;
    void createRelays();
    bool writeByte(ScpiSerialSession& session, unsigned char byte);
    bool readByte(ScpiSerialSession& session, unsigned char& byte);
    // A relay's state; switching a relay.
    int readPoint(int pointId, PointValue* value, char* errorText);
    int writePoint(int pointId, PointValue* value, char* errorText);
    int configure(const char* xml, char* errorText);
};
