#pragma once
// The link to one photometer: its serial port, opened exclusively at the
// meter's settings, and the bytes received from it not yet decoded.
//
// Only the meter's API thread reads; any thread may write (each frame goes
// out whole under the link's own lock). A read blocks until bytes arrive and
// is ended by raising the WakeUp passed to it, so the port is never closed
// under a reading thread.
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "photometer/protocol.h"
#include "platform/serial_io.h"
#include "platform/serial_port.h"

namespace corvane {

class SerialLink {
public:
    // Opens the port; a port that cannot be opened, or that refuses its
    // settings, leaves the link closed (isOpen() false).
    SerialLink(const std::string& portName, const platform::SerialLine& line);
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // Closes the port if open, then opens `portName` and sets the line. False
    // (link closed, reason in lastError()) when either fails.
    bool open(const std::string& portName, const platform::SerialLine& line);
    bool isOpen() const { return fd_ >= 0; }
    const std::string& lastError() const { return error_; }

    // One read of at most 512 bytes into the input buffer, blocking until at
    // least one byte has arrived. Returns false, having read nothing, when
    // `wake` is raised. Throws boost::system::system_error on a port error
    // (the meter unplugged, the line hung up).
    bool readSome(const platform::WakeUp& wake);

    // Sends the bytes whole; false on any error (nothing thrown).
    bool write(const std::uint8_t* data, std::size_t size);
    template <std::size_t N>
    bool write(const std::array<std::uint8_t, N>& frame) {
        return write(frame.data(), frame.size());
    }

    InputBuffer& input() { return input_; }

    static constexpr std::size_t readSize = 512;

private:
    void close();

    int fd_ = -1;
    std::string error_;
    std::mutex writeMutex_;
    InputBuffer input_;
};

}  // namespace corvane
