/*
 * Carries one device operation's traffic with the Maestro. A setting goes out as a single timed
 * write. A query drops stale input, sends, and collects a fixed number of reply bytes, and is
 * retried as a whole. Every failure leaves its text through the driver's setError.
 */
#include "drivers/pololu_maestro/maestro_session.h"

#include <boost/asio/streambuf.hpp>
#include <ostream>

#include "framework/oxautomation_driver.h"

namespace Pololu {

using pololu_maestro::Frame;
using pololu_maestro::Setting;

MaestroSession::MaestroSession(boost::asio::serial_port& port, int timeoutMs, OXAutomationDriver* driver)
    : session_(port, timeoutMs, driver), driver_(driver) {}

bool MaestroSession::sendCommand(const Frame& frame, char* errorText) {
    boost::asio::streambuf request;
    // The frame is written with its explicit size, so bytes of value zero, such as channel 0, are
    // sent like any other byte.
    std::ostream(&request).write(frame.data(), static_cast<std::streamsize>(frame.size()));
    if (session_.write(request)) return true;
    driver_->setError(errorText, "Write command failed");
    return false;
}

bool MaestroSession::readByte(unsigned char& byte) {
    return session_.readByte(byte);
}

bool MaestroSession::readBytes(unsigned char* buffer, std::size_t count, char* errorText) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!readByte(buffer[i])) {
            driver_->setError(errorText, "Reading faled");
            return false;
        }
    }
    return true;
}

bool MaestroSession::query(const Frame& frame, double& value, char* errorText) {
    // The command byte at the front of the frame decides the reply length. Frames here come only
    // from the three request builders, so the frame is never empty. The two-byte buffer holds the
    // longest reply.
    const std::size_t length = pololu_maestro::replyLength(static_cast<unsigned char>(frame[0]));
    unsigned char reply[2] = {};
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // A byte that came after an earlier read gave up would otherwise be
        // taken for the start of this reply.
        session_.discardInput();
        if (!sendCommand(frame, errorText)) return false;
        // A partial reply counts as a failed attempt: the next attempt's discard drops its bytes,
        // and the frame is sent again.
        if (readBytes(reply, length, errorText)) {
            value = pololu_maestro::replyValue(reply, length);
            return true;
        }
    }
    // After every attempt's read has failed, this text replaces the one readBytes set on the last
    // attempt.
    driver_->setError(errorText, "Read timeout");
    return false;
}

bool MaestroSession::getErrors(double& value, char* errorText) {
    return query(pololu_maestro::errorsRequest(), value, errorText);
}

bool MaestroSession::getMovingState(double& value, char* errorText) {
    return query(pololu_maestro::movingStateRequest(), value, errorText);
}

bool MaestroSession::getPosition(int channel, double& value, char* errorText) {
    return query(pololu_maestro::positionRequest(channel), value, errorText);
}

bool MaestroSession::setting(Setting setting, int channel, double value, char* errorText) {
    Frame frame;
    if (!pololu_maestro::settingFrame(setting, channel, value, frame)) {
        driver_->setError(errorText, "Value out of range");
        return false;
    }
    return sendCommand(frame, errorText);
}

bool MaestroSession::setTarget(int channel, double value, char* errorText) {
    return setting(Setting::target, channel, value, errorText);
}

bool MaestroSession::setSpeed(int channel, double value, char* errorText) {
    return setting(Setting::speed, channel, value, errorText);
}

bool MaestroSession::setAcceleration(int channel, double value, char* errorText) {
    return setting(Setting::acceleration, channel, value, errorText);
}

}  // namespace Pololu
