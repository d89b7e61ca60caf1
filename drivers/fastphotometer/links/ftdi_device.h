#pragma once
// An FTDI USB converter driven directly through FTDI's D2XX library, bound at
// run time (platform/ftd2xx.h: OXA_FTD2XX_LIBRARY, else libftd2xx.so from the
// system's library path).
// Without the library every operation fails at once and COM ports work on.
#include <string>

#include "links/serial_device.h"

class FtdiDevice : public SerialDevice {
public:
    FtdiDevice() = default;
    ~FtdiDevice() override;

    // openBy 0: `id` is the serial number; 1: the description. Leaves the
    // device open and set up (read time-out 0, write time-out 100 ms, DTR
    // raised) or closed.
    bool open(const char* id, int baud, int parity, int byteSize, int stopBits, int openBy);

    bool close() override;
    // A read time-out of 0 makes every read take only what has arrived.
    bool setTimeouts(int readMs, int writeMs) override;
    // USB transfer sizes.
    bool setup(int inBufferBytes, int outBufferBytes) override;
    bool flush() override;
    int read(char* buffer, int size) override;
    int read(std::uint8_t* buffer, int size) override;
    int write(const char* buffer, int size) override;
    int write(const std::uint8_t* buffer, int size) override;
    int status() override;

    // Binds the D2XX library once per process (thread-safe); false with the
    // reason in usbError() when it cannot. A failed binding is tried again by
    // the next call. The binding ends with the process or the plug-in holding
    // this code: open devices are closed before the library's own teardown
    // (or, when the end is left to the process's end, left as they are and
    // no longer called), and from then on this is false.
    static bool enableUsb();
    // Forgets the binding and unloads the library, unless a device is open:
    // then the binding stays as it is.
    static void disableUsb();
    // The binding's last failure text (not a device's lastError).
    static std::string usbError();

private:
    void* handle_ = nullptr;
    bool pollBeforeRead_ = false;
};

// A D2XX status as a text ("OK", "Device not found", ...).
std::string ftdiStatusText(unsigned status);
