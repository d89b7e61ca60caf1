#pragma once
// A COM port as the fast photometer's byte device. The port number resolves
// like every COM port of the system (platform/serial_port.h: OXA_PORT_DIR,
// else /dev/ttyS<n-1>); texts name it as the Windows device ("\\.\COM3").
#include <string>

#include "links/serial_device.h"

class SerialPort : public SerialDevice {
public:
    SerialPort() = default;
    ~SerialPort() override;

    // access: 0 read, 1 write, 2 read and write. Closes an open port first.
    // Leaves the port open and set up (read time-out 0, write time-out 100 ms)
    // or closed.
    bool open(int comNumber, int baud, int parity, int byteSize, int stopBits, int access);

    bool close() override;
    // readMs 0: a read returns at once with what has arrived; n > 0: a read
    // waits up to n ms for the full size. writeMs: a write gives up after it
    // (0: never).
    bool setTimeouts(int readMs, int writeMs) override;
    // The driver's buffers are the kernel's: nothing to size.
    bool setup(int inBufferBytes, int outBufferBytes) override;
    // mode 2 hardware handshake (XON/XOFF on input kept as it was), 1 XON/XOFF
    // with DTR and RTS dropped, other: none, with DTR and RTS raised when
    // dtrRtsOn (platform::setSerialFlowControl).
    bool setFlowControl(int mode, bool dtrRtsOn) override;
    bool flush() override;
    int read(char* buffer, int size) override;
    int read(std::uint8_t* buffer, int size) override;
    int write(const char* buffer, int size) override;
    int write(const std::uint8_t* buffer, int size) override;
    int status() override;

private:
    int readBytes(void* buffer, int size);
    int writeBytes(const void* buffer, int size);

    int fd_ = -1;  // -1 whenever the port is closed
    int readTimeoutMs_ = 0;
    int writeTimeoutMs_ = 0;
};
