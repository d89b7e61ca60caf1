/*
 * Implements the byte-device operations over a platform serial file descriptor. open maps the
 * access code, opens the path for the COM number, reads the current line settings, overwrites
 * baud, parity, data bits and stop bits, applies them, and then sets the time-outs. Every failure
 * after the descriptor exists closes it again, so open leaves the port either fully set up or
 * closed. The time-outs are only stored here and are passed to each platform read and write. Both
 * read overloads share readBytes and both write overloads share writeBytes, which turn a negative
 * platform count into -1 with lastError_ set.
 */
#include "links/serial_port.h"

#include <system_error>

#include "platform/serial_port.h"

SerialPort::~SerialPort() {
    close();
}

bool SerialPort::open(int comNumber, int baud, int parity, int byteSize, int stopBits, int access) {
    // Reopening drops the old descriptor first, so one object never holds two.
    if (isOpen()) close();
    platform::SerialAccess mode;
    switch (access) {
        case 0:
            mode = platform::SerialAccess::read;
            break;
        case 1:
            mode = platform::SerialAccess::write;
            break;
        case 2:
            mode = platform::SerialAccess::readWrite;
            break;
        // An access code outside 0..2 fails before anything is opened, and lastError_ keeps
        // whatever text it had.
        default:
            return false;
    }
    // The name the user knows the port by, whatever device it resolved to.
    const std::string name = "\\\\.\\COM" + std::to_string(comNumber);
    std::error_code error;
    const int fd = platform::openSerialPort(platform::serialDevicePath(comNumber), mode, error);
    if (fd < 0) {
        lastError_ = "Failed to open serial port " + name;
        return false;
    }
    // fd_ and open_ are set before the line is read so that the close() calls on the later failure
    // paths really release the descriptor, since close returns at once when the port is not open.
    fd_ = fd;
    open_ = true;
    platform::SerialLine line;
    if (!platform::readSerialLine(fd_, line, error)) {
        close();
        lastError_ = "GetCommState failed for serial port " + name;
        return false;
    }
    line.baudRate = static_cast<unsigned>(baud);
    switch (parity) {
        case ParityNone:
            line.parity = platform::Parity::none;
            break;
        case ParityEven:
            line.parity = platform::Parity::even;
            break;
        case ParityOdd:
            line.parity = platform::Parity::odd;
            break;
        default:
            lastError_ = "Unknown parity constant";
            close();
            return false;
    }
    if (byteSize < ByteSize5 || byteSize > ByteSize8) {
        lastError_ = "Unknown byte size constant";
        close();
        return false;
    }
    // The enum's 0..3 maps onto 5..8 data bits; for example, ByteSize7 (2) gives 7.
    line.dataBits = 5 + byteSize;
    switch (stopBits) {
        case StopBitsOne:
            line.stopBits = platform::StopBits::one;
            break;
        case StopBitsTwo:
            line.stopBits = platform::StopBits::two;
            break;
        default:
            lastError_ = "Unknown stop bits constant";
            close();
            return false;
    }
    // A baud rate of 0 or below cannot be set: the same failure as a rate the
    // port refuses.
    if (baud <= 0 || !platform::configureSerialLine(fd_, line, error)) {
        // When baud is 0 or below, the short-circuit skips configureSerialLine and leaves `error`
        // empty, so invalid_argument supplies a nonzero code for the text.
        if (baud <= 0) error = std::make_error_code(std::errc::invalid_argument);
        lastError_ = "SetCommState failed for serial port " + name + " lastError " + std::to_string(error.value());
        close();
        return false;
    }
    // This gives the defaults a read time-out of 0 (return at once) and a write time-out of 100
    // ms.
    if (!setTimeouts(0, 100)) {
        close();
        return false;
    }
    return true;
}

bool SerialPort::close() {
    // A second close returns false and does nothing, which makes the repeated close calls from
    // open and the destructor harmless.
    if (!isOpen()) return false;
    platform::closeSerialPort(fd_);
    fd_ = -1;
    open_ = false;
    return true;
}

bool SerialPort::setTimeouts(int readMs, int writeMs) {
    if (!isOpen()) return failed("Cannot set timeouts - com port is not open");
    // No platform call is made, so this cannot fail while the port is open; the values take effect
    // on the next read or write.
    readTimeoutMs_ = readMs;
    writeTimeoutMs_ = writeMs;
    return true;
}

bool SerialPort::setup(int, int) {
    if (!isOpen()) return failed("Cannot setup - com port is not open");
    return true;
}

bool SerialPort::setFlowControl(int mode, bool dtrRtsOn) {
    if (!isOpen()) return failed("Cannot setup - com port is not open");
    // Any mode other than 1 or 2, such as 0, 3 or -1, means no flow control.
    const platform::FlowControl flow = mode == 2   ? platform::FlowControl::hardware
                                       : mode == 1 ? platform::FlowControl::software
                                                   : platform::FlowControl::none;
    std::error_code error;
    platform::SerialLine line;
    if (!platform::readSerialLine(fd_, line, error)) return failed("SerialPort::setFlowControl - GGetCommState failed");
    if (!platform::setSerialFlowControl(fd_, flow, dtrRtsOn, error))
        return failed("SerialPort::setFlowControl - SetCommState failed");
    return true;
}

bool SerialPort::flush() {
    if (!isOpen()) return false;
    std::error_code error;
    if (!platform::purgeSerialPort(fd_, error)) return failed("PurgeComm operation failed!");
    return true;
}

int SerialPort::readBytes(void* buffer, int size) {
    if (!isOpen()) return failedCount("Cannot read - com port is not open");
    // A size of 0 or below, or a null buffer, returns 0, which looks the same as a read that timed
    // out, and sets no error text.
    if (size <= 0 || !buffer) return 0;
    std::error_code error;
    const long got = platform::readSerialPort(fd_, buffer, static_cast<size_t>(size), readTimeoutMs_, error);
    if (got < 0) return failedCount("ReadFile operation failed");
    return static_cast<int>(got);
}

int SerialPort::writeBytes(const void* buffer, int size) {
    if (!isOpen()) return failedCount("Cannot read - com port is not open");
    if (size <= 0 || !buffer) return 0;
    std::error_code error;
    const long done = platform::writeSerialPort(fd_, buffer, static_cast<size_t>(size), writeTimeoutMs_, error);
    if (done < 0) return failedCount("WriteFile operation failed");
    return static_cast<int>(done);
}

int SerialPort::read(char* buffer, int size) {
    return readBytes(buffer, size);
}

int SerialPort::read(std::uint8_t* buffer, int size) {
    return readBytes(buffer, size);
}

int SerialPort::write(const char* buffer, int size) {
    return writeBytes(buffer, size);
}

int SerialPort::write(const std::uint8_t* buffer, int size) {
    return writeBytes(buffer, size);
}

int SerialPort::status() {
    std::error_code error;
    // A closed port (fd_ -1) is reported through the same failure text as a failed modem query.
    const int bits = fd_ < 0 ? -1 : platform::serialModemStatus(fd_, error);
    if (bits < 0) return failedCount("GetCommModemStatus operation failed");
    return bits;
}
