#pragma once
// What the Keysight devices on a VISA resource share: one `visa` item, an Scpi
// client made anew by every configuration, numeric points read through a
// query and written through a command, and five pairs of trigger points that
// recall or store an instrument setup. A device class adds its tables and
// whatever points it treats otherwise (readPoint, writePoint).
#include <memory>
#include <string>

#include "drivers/visa/visa_session.h"
#include "framework/oxautomation_driver.h"

class VisaDevice : public OXAutomationDriver {
public:
    ~VisaDevice() override;

    // Each: -1 with the error buffer untouched until a configuration has
    // opened a session; then the point (its lookup text when there is none)
    // and the value record ("No point value") before anything is sent.
    int getValue(int pointId, PointValue* value, char* errorText) override;
    int setValue(int pointId, PointValue* value, char* errorText) override;
    int setConfig(const char* xml, char* errorText) override;

protected:
    // `remoteMode`: setConfig puts the instrument into remote mode before it
    // asks for the identification, and reports a failed identification as
    // "Device doesn't respond" (otherwise the query's own text stays).
    VisaDevice(const std::string& caption, const std::string& version, const ScpiDialect& dialect, bool remoteMode);

    // Recall and store of storages 1 to 5, in turn ("recall_1", "store_1",
    // ...): triggers whose command is "*RCL n" / "*SAV n".
    void addStorageTriggers();

    // A trigger: value 0.0 and its command with an empty value. Otherwise
    // the query's reply as a number; -1 with value 0.0 when the query failed
    // (its text in errorText) or the reply holds no number.
    virtual int readPoint(const Point& point, PointValue* value, char* errorText);
    // The value as a number after the point's command.
    virtual int writePoint(const Point& point, PointValue* value, char* errorText);

    std::shared_ptr<Scpi> scpi;

private:
    int configure(const char* xml, char* errorText);
    // Null (and -1 to return) when there is no session, point or record.
    const Point* pointFor(int pointId, PointValue* value, char* errorText);

    ScpiDialect dialect_;
    bool remoteMode_;
};
