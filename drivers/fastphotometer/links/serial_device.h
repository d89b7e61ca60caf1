#pragma once
// The fast photometer's byte devices: one set of operations over a COM port
// (SerialPort) or an FTDI USB converter driven through D2XX (FtdiDevice).
// Every operation reports success by its result and leaves a readable text in
// lastError(); nothing here throws. The owner serialises all calls on one
// device (the data connection's device lock).
#include <cstdint>
#include <string>

// Constants taken by the devices' open.
enum SerialParity { ParityNone = 0, ParityEven = 1, ParityOdd = 2 };
enum SerialByteSize { ByteSize5 = 0, ByteSize6 = 1, ByteSize7 = 2, ByteSize8 = 3 };
enum SerialStopBits { StopBitsOne = 0, StopBitsTwo = 1 };

class SerialDevice {
public:
    SerialDevice() = default;
    // A device class closes itself in its own destructor.
    virtual ~SerialDevice() = default;
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    virtual bool isOpen() const { return open_; }
    virtual bool close();
    virtual bool setTimeouts(int readMs, int writeMs);
    virtual bool setup(int inBufferBytes, int outBufferBytes);
    virtual bool setFlowControl(int mode, bool dtrRtsOn);
    virtual bool flush();
    // Bytes read (0 when nothing came within the read time-out), -1 on failure.
    virtual int read(char* buffer, int size);
    virtual int read(std::uint8_t* buffer, int size);  // the one the links call
    // Bytes written, -1 on failure.
    virtual int write(const char* buffer, int size);
    virtual int write(const std::uint8_t* buffer, int size);  // the one the links call
    // Modem input lines: bit 0 CTS, 1 DSR, 2 ring, 3 carrier detect; -1 on failure.
    virtual int status();

    // The last failure's text; a later success does not clear it.
    std::string lastError() const { return lastError_; }
    // For the owner, when it finds a failure in a result (a write cut short).
    void setLastError(std::string text) { lastError_ = std::move(text); }

protected:
    bool failed(const char* text) {
        lastError_ = text;
        return false;
    }
    int failedCount(const char* text) {
        lastError_ = text;
        return -1;
    }

    std::string lastError_;
    bool open_ = false;
};

// `rate` when it is one of the rates the photometer's links are known to run
// (1200 ... 1843200), else 0.
int validBaudRate(int rate);
