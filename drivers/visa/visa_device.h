#pragma once
// What the Keysight devices on a VISA resource share: one `visa` item, an Scpi
// client made anew by every configuration, trigger points (recall/store a
// setup) and numeric points read through a query.
#include <memory>
#include <string>

#include "drivers/visa/visa_session.h"
#include "framework/oxautomation_driver.h"

class VisaDevice : public OXAutomationDriver {
public:
    int setConfig(const char* xml, char* errorText) override;

protected:
    // `remoteMode`: setConfig puts the instrument into remote mode before it
    // asks for the identification, and reports a failed identification as
    // "Device doesn't respond" (otherwise the query's own text stays).
    VisaDevice(const std::string& caption, const std::string& version, const ScpiDialect& dialect, bool remoteMode);

    // An Scpi with an open session is held.
    bool ready() const { return scpi && scpi->connected(); }
    static bool isTrigger(const Point& point);
    // value 0.0, the point's command with an empty value.
    int readTrigger(const Point& point, PointValue* value, char* errorText);
    // The query's reply as a number; -1 with value 0.0 when the query failed
    // (its text in errorText) or the reply holds no number.
    int readNumber(const Point& point, PointValue* value, char* errorText);

    std::shared_ptr<Scpi> scpi;

private:
    int configure(const char* xml, char* errorText);

    ScpiDialect dialect_;
    bool remoteMode_;
};
