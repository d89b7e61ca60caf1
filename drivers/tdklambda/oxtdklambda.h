#pragma once
// The TDK-Lambda programmable DC supply on a serial port: seven points over
// its short ASCII command set; writing the measured voltage or current waits
// until the output has settled. Applying the configuration opens the port
// and addresses the instrument on its bus ("ADR").
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <chrono>

#include "framework/oxautomation_driver.h"

class OXTdkLambda : public OXAutomationDriver {
public:
    // The product's time constants. Tests construct the class with shorter
    // ones; the plug-in's own object always has these.
    struct Timing {
        int timeoutMs = 1000;                        // each write and read; the settling window
        std::chrono::milliseconds settlePause{500};  // before the second settling reading
    };

    OXTdkLambda();
    explicit OXTdkLambda(const Timing& timing);
    ~OXTdkLambda() override;

    int getValue(int pointId, PointValue* value, char* errorText) override;
    int setValue(int pointId, PointValue* value, char* errorText) override;
    int setConfig(const char* xml, char* errorText) override;

protected:
    boost::asio::io_context ioService;
    boost::asio::serial_port comPort;
    int timeoutMs;

private:
    void createPoints();
    void createConfigItems();
    int readPoint(int pointId, PointValue* value, char* errorText);
    int writePoint(int pointId, PointValue* value, char* errorText);
    int configure(const char* xml, char* errorText);

    std::chrono::milliseconds settlePause_;
};
