/*
 * Gives each SerialDevice operation a default that fails, setting the device's error text through
 * failed() or failedCount(), so a subclass overrides only what it supports. validBaudRate()
 * returns a rate only when it appears in a fixed table.
 */
#include "links/serial_device.h"

bool SerialDevice::close() {
    return failed("SerialDevice::close() - virtual device cannot be closed");
}

bool SerialDevice::setTimeouts(int, int) {
    return failed("SerialDevice::setTimeouts() - virtual device cannot be setup");
}

bool SerialDevice::setup(int, int) {
    return failed("SerialDevice::setup() - virtual device cannot be setup");
}

bool SerialDevice::setFlowControl(int, bool) {
    return failed("SerialDevice::setFlowControl() - virtual device cannot set flow control");
}

bool SerialDevice::flush() {
    return failed("SerialDevice::flush() - virtual device cannot be flushed");
}

int SerialDevice::read(char*, int) {
    return failedCount("SerialDevice::read() - virtual device cannot be read");
}

int SerialDevice::read(std::uint8_t*, int) {
    return failedCount("SerialDevice::read() - virtual device cannot be read");
}

int SerialDevice::write(const char*, int) {
    return failedCount("SerialDevice::write() - virtual device cannot be written");
}

int SerialDevice::write(const std::uint8_t*, int) {
    return failedCount("SerialDevice::write() - virtual device cannot be written");
}

int SerialDevice::status() {
    return failedCount("SerialDevice::status() - virtual device does not have status");
}

int validBaudRate(int rate) {
    static const int rates[] = {1200,   4800,   9600,   19200,  38400,   57600,   115200,
                                230400, 300000, 460800, 921600, 1382400, 1800000, 1843200};
    // Exact match only: 115200 gives 115200, 250000 gives 0, so a caller must treat 0 as not
    // supported.
    for (int r : rates)
        if (r == rate) return rate;
    return 0;
}
