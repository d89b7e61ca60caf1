/*
 * Chooses and drives the device behind a threaded link. The settings name either an FTDI converter
 * (by description first, then by serial number) or a COM port. deviceOpen() opens that device and
 * points device_ at it, and every later read, write, flush, close and error text goes through
 * device_. The configure methods only store settings under deviceMutex_; they take effect at the
 * next deviceOpen().
 */
#include "links/serial_data_connection.h"

// 115200 is in validBaudRate's table, so baud_ starts at 115200; device_ starts at the COM port so
// that lastError() has a device before anything opens.
SerialDataConnection::SerialDataConnection() : baud_(validBaudRate(115200)), device_(&comPort_) {}

SerialDataConnection::~SerialDataConnection() {
    // Runs while comPort_ and usb_ still exist: members are destroyed only after this body.
    shutDown();
}

void SerialDataConnection::configureSerialPort(int comPortNumber, int baud, int readTimeoutMs, int writeTimeoutMs,
                                               int inBufferBytes, int outBufferBytes) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    comPortNumber_ = comPortNumber;
    description_.clear();
    serialNumber_.clear();
    baud_ = baud;
    readTimeoutMs_ = readTimeoutMs;
    writeTimeoutMs_ = writeTimeoutMs;
    inBufferBytes_ = inBufferBytes;
    outBufferBytes_ = outBufferBytes;
}

void SerialDataConnection::configureUsb(const std::string& description, const std::string& serialNumber, int baud,
                                        int readTimeoutMs, int writeTimeoutMs, int inBufferBytes, int outBufferBytes) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    comPortNumber_ = 0;
    description_ = description;
    serialNumber_ = serialNumber;
    baud_ = baud;
    readTimeoutMs_ = readTimeoutMs;
    writeTimeoutMs_ = writeTimeoutMs;
    inBufferBytes_ = inBufferBytes;
    outBufferBytes_ = outBufferBytes;
}

std::string SerialDataConnection::lastError() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return device_->lastError();
}

bool SerialDataConnection::deviceIsOpen() {
    return device_->isOpen();
}

bool SerialDataConnection::deviceOpen() {
    const bool usb = !description_.empty() || !serialNumber_.empty();
    if (!usb && comPortNumber_ < 1) {
        // Nothing to open: say so rather than report a link nothing reads.
        device_->setLastError("No device configured: neither a USB description, a USB serial number nor a COM port");
        return false;
    }
    if (usb) {
        // With both names set, the description goes with openBy 1; with only a serial number, it
        // goes with openBy 0.
        const bool byDescription = !description_.empty();
        usb_.open(byDescription ? description_.c_str() : serialNumber_.c_str(), baud_, ParityNone, ByteSize8,
                  StopBitsOne, byDescription ? 1 : 0);
        if (!usb_.isOpen()) {
            // Without the D2XX library the device's own text stays as it was:
            // the link tells why.
            if (!FtdiDevice::enableUsb()) usb_.setLastError(FtdiDevice::usbError());
            device_ = &usb_;  // so that lastError() tells why
            return false;
        }
        // Replaces the 0/100 ms time-outs that open() set with the configured ones.
        usb_.setTimeouts(readTimeoutMs_, writeTimeoutMs_);
        usb_.setup(inBufferBytes_, outBufferBytes_);
        device_ = &usb_;
    }
    // configureUsb() zeroes comPortNumber_ and configureSerialPort() clears the USB names, so
    // through those setters only one branch runs.
    if (comPortNumber_ >= 1) {
        if (!comPort_.open(comPortNumber_, baud_, ParityNone, ByteSize8, StopBitsOne, 2)) {
            device_ = &comPort_;
            return false;
        }
        comPort_.setTimeouts(readTimeoutMs_, writeTimeoutMs_);
        comPort_.setup(inBufferBytes_, outBufferBytes_);
        device_ = &comPort_;
    }
    return true;
}

void SerialDataConnection::deviceClose() {
    device_->close();
}

int SerialDataConnection::deviceRead(std::uint8_t* buffer, int size) {
    return device_->read(buffer, size);
}

bool SerialDataConnection::deviceWrite(const std::uint8_t* data, int length) {
    const int written = device_->write(data, length);
    // A negative count keeps the device's own text; 40 of 64 bytes gives false with "Write timed
    // out: 40 of 64 bytes sent".
    if (written < 0) return false;
    if (written < length) {
        // Cut off by the write time-out: the device got a truncated request.
        device_->setLastError("Write timed out: " + std::to_string(written) + " of " + std::to_string(length) +
                              " bytes sent");
        return false;
    }
    return true;
}

bool SerialDataConnection::deviceFlush() {
    return device_->flush();
}

std::string SerialDataConnection::deviceError() {
    return device_->lastError();
}

bool SerialDataConnection::readerFailed(const std::string& what) {
    // Hands the text to failReading() and always reports it handled.
    failReading(what);
    return true;
}
