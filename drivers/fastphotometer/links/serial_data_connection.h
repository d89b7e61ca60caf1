#pragma once
// The link over a COM port or an FTDI USB converter: whichever its settings
// name (a USB description or serial number first, else the COM port). Always
// 8 data bits, no parity, one stop bit.
#include <string>

#include "links/ftdi_device.h"
#include "links/serial_port.h"
#include "links/threaded_connection.h"

class SerialDataConnection : public ThreadedConnection {
public:
    SerialDataConnection();
    ~SerialDataConnection() override;

    // The COM port to open; forgets any USB description and serial number.
    // Opens nothing.
    void configureSerialPort(int comPortNumber, int baud, int readTimeoutMs, int writeTimeoutMs, int inBufferBytes,
                             int outBufferBytes);
    // The USB device to open, by description when it is given, else by
    // serial number. Opens nothing.
    void configureUsb(const std::string& description, const std::string& serialNumber, int baud, int readTimeoutMs,
                      int writeTimeoutMs, int inBufferBytes, int outBufferBytes);

    // The last error of the device in use.
    std::string lastError();

protected:
    bool deviceIsOpen() override;
    bool deviceOpen() override;
    void deviceClose() override;
    int deviceRead(std::uint8_t* buffer, int size) override;
    bool deviceWrite(const std::uint8_t* data, int length) override;
    bool deviceFlush() override;
    std::string deviceError() override;
    bool readerFailed(const std::string& what) override;

private:
    int comPortNumber_ = 0;
    std::string description_;
    std::string serialNumber_;
    int baud_;
    int readTimeoutMs_ = 0;
    int writeTimeoutMs_ = 100;
    int inBufferBytes_ = 1024;
    int outBufferBytes_ = 4096;
    SerialPort comPort_;
    FtdiDevice usb_;
    SerialDevice* device_;  // the device in use
};
