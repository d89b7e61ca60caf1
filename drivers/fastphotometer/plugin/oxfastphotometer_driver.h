#pragma once
// The fast photometer plug-in's device: its configuration items choose and
// parametrise the link (USB by FTDI serial number, a COM port number, or
// TCP); applying the configuration connects, downloads the calibration from
// the device's flash and starts the background measurement; its 35 points
// read and steer the measurement engine, and one of them rewrites the user
// calibration factor in the device's flash.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/oxautomation_driver.h"
#include "oxfastphotometer.h"

class OXFastPhotometerDriver : public OXAutomationDriver {
public:
    // The product's time constants. Tests construct the class with shorter
    // ones; the plug-in's own object always has these.
    struct Timing {
        OXFastPhotometer::Timing engine;
        std::chrono::milliseconds downloadRetryPause{500};  // between download trials
        std::chrono::milliseconds uploadSettle{200};        // after a calibration upload
    };

    OXFastPhotometerDriver();
    explicit OXFastPhotometerDriver(const Timing& timing);
    ~OXFastPhotometerDriver() override;

    int getValue(int pointId, PointValue* value, char* errorText) override;
    int setValue(int pointId, PointValue* value, char* errorText) override;
    int setConfig(const char* xml, char* errorText) override;
    bool isConnected() override;

protected:
    bool connect(const std::string& serial, int port, const std::string& tcpAddress, int tcpPort, char* errorText);

    OXFastPhotometer engine;

private:
    int configure(const char* xml, char* errorText);
    bool downloadWithRetries(bool ignoreFailure, char* errorText);
    void printCalibration() const;
    int readPoint(int pointId, PointValue* value, char* errorText);
    int writePoint(int pointId, PointValue* value, char* errorText);
    int readScalar(const Point& point, PointValue& value, char* errorText);
    int readArray(const Point& point, PointValue* value, char* errorText);
    int readUnit(const Point& point, PointValue* value, char* errorText);
    int changeUserFactor(double factor, char* errorText);

    const std::chrono::milliseconds downloadRetryPause_;
    const std::chrono::milliseconds uploadSettle_;
    // Whether the calibration of the current connection came from the
    // device; until then its flash must not be overwritten.
    bool calibrationDownloaded_ = false;
};
