/*
 * Owns one meter's serial port through a file descriptor that is -1 while closed. open() replaces
 * any earlier port and keeps the new one only when it also accepts the line settings. readSome()
 * fills the InputBuffer that the decoder reads, and write() sends from any thread under its own
 * lock.
 */
#include "photometer/serial_link.h"

namespace corvane {

SerialLink::SerialLink(const std::string& portName, const platform::SerialLine& line) {
    open(portName, line);
}

SerialLink::~SerialLink() {
    close();
}

void SerialLink::close() {
    if (fd_ < 0) return;
    platform::closeSerialPort(fd_);
    fd_ = -1;
}

bool SerialLink::open(const std::string& portName, const platform::SerialLine& line) {
    // The earlier port is closed first, so a failed open leaves the link closed rather than on the
    // old port.
    close();
    std::error_code error;
    const int fd = platform::openSerialPort(portName, error);
    if (fd < 0) {
        error_ = portName + ": " + error.message();
        return false;
    }
    // A port that takes no settings is no port for the meter: closed again.
    if (!platform::configureSerialLine(fd, line, error)) {
        error_ = portName + ": " + error.message();
        platform::closeSerialPort(fd);
        return false;
    }
    fd_ = fd;
    error_.clear();
    return true;
}

bool SerialLink::readSome(const platform::WakeUp& wake) {
    if (fd_ < 0)
        throw boost::system::system_error(
            boost::system::errc::make_error_code(boost::system::errc::bad_file_descriptor), "read");
    // prepare() reserves readSize bytes at the end of the buffer; only the count actually read is
    // committed.
    std::uint8_t* to = input_.prepare(readSize);
    std::size_t count = 0;
    std::error_code error;
    switch (platform::readSerial(fd_, to, readSize, wake, count, error)) {
        case platform::ReadOutcome::data:
            input_.commit(count);
            return true;
        case platform::ReadOutcome::woken:
            return false;
        case platform::ReadOutcome::failed:
            break;
    }
    throw boost::system::system_error(boost::system::error_code(error.value(), boost::system::generic_category()),
                                      "read");
}

bool SerialLink::write(const std::uint8_t* data, std::size_t size) {
    // The lock keeps frames written by two threads from interleaving on the line.
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (fd_ < 0) return false;
    std::error_code error;
    return platform::writeSerial(fd_, data, size, error);
}

}  // namespace corvane
