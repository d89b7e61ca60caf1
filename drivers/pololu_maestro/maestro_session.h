#pragma once
// One device operation's traffic with the Maestro: the compact frames over
// the framework's timed serial I/O (one timed write per frame, one timed read
// per reply byte), with the retries and texts of the queries.
#include <boost/asio/serial_port.hpp>
#include <cstddef>

#include "drivers/pololu_maestro/maestro_protocol.h"
#include "framework/scpi_serial_session.h"

class OXAutomationDriver;

namespace Pololu {

class MaestroSession {
public:
    // `driver` receives the failure texts through setError.
    MaestroSession(boost::asio::serial_port& port, int timeoutMs, OXAutomationDriver* driver);

    // One timed write of the whole frame; "Write command failed" when it
    // does not go out.
    bool sendCommand(const pololu_maestro::Frame& frame, char* errorText);
    // Exactly one byte within the time limit.
    bool readByte(unsigned char& byte);
    // `count` bytes, each with its own time limit; "Reading faled" at the
    // first that does not come.
    bool readBytes(unsigned char* buffer, std::size_t count, char* errorText);

    // The queries: up to three attempts, each sending the frame afresh after
    // dropping whatever arrived unasked. A failed write ends the query at
    // once ("Write command failed"); three failed reads give "Read timeout".
    // `value` is set only when a whole reply arrived.
    bool getErrors(double& value, char* errorText);
    bool getMovingState(double& value, char* errorText);
    bool getPosition(int channel, double& value, char* errorText);

    // The settings: one frame, no reply. A value with no int truncation is
    // refused with "Value out of range" and nothing is sent.
    bool setTarget(int channel, double value, char* errorText);
    bool setSpeed(int channel, double value, char* errorText);
    bool setAcceleration(int channel, double value, char* errorText);

    static constexpr int attempts = 3;

private:
    bool query(const pololu_maestro::Frame& frame, double& value, char* errorText);
    bool setting(pololu_maestro::Setting setting, int channel, double value, char* errorText);

    ScpiSerialSession session_;
    OXAutomationDriver* driver_;
};

}  // namespace Pololu
