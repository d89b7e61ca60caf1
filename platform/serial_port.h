#pragma once
// Serial ports: how a configured port name becomes a device, and how the
// device is opened and set up. Every serial subsystem goes through here, so
// that ports behave the same way in every plug-in.
#include <string>
#include <system_error>

namespace platform {

// The device a configured port name stands for:
// - a name containing '/' is a device path and is used as it is;
// - "COMn" (n >= 1, any case) is the entry "COMn" of the folder named by the
//   environment variable OXA_PORT_DIR when that entry exists (usually a
//   symlink to a USB adapter or, in tests, a pseudo-terminal), else
//   /dev/ttyS<n-1>;
// - any other name is used as it is.
std::string serialDevicePath(const std::string& name);

// A COM port given as a number is the port named "COMn".
std::string serialDevicePath(int comNumber);

// Opens the port named `name` (resolved as above) for reading and writing:
// exclusive (TIOCEXCL, plus an advisory lock that also holds against
// privileged processes, which TIOCEXCL lets through), never as the controlling
// terminal, non-blocking, in raw mode (8 data bits, no echo, no line editing,
// no character translation, receiver on, modem lines ignored).
// Returns the open descriptor, or -1 with `error` set.
int openSerialPort(const std::string& name, std::error_code& error);

// Gives up the exclusive hold of a port from openSerialPort; call it before
// the descriptor is closed by whoever owns it (another opener of the same
// terminal, such as a test peer, would otherwise keep it locked).
void releaseSerialPort(int fd);

// releaseSerialPort, then close.
void closeSerialPort(int fd);

enum class Parity { none, odd, even };
enum class StopBits { one, two };
enum class FlowControl { none, software, hardware };

struct SerialLine {
    unsigned baudRate = 9600;
    int dataBits = 8;  // 5..8
    Parity parity = Parity::none;
    StopBits stopBits = StopBits::one;
    FlowControl flowControl = FlowControl::none;
};

// Sets any baud rate above 0, standard or not (76800, 1843200, 3000000 ...),
// through termios2/BOTHER. Input and output run at the same rate.
bool setSerialBaudRate(int fd, unsigned baudRate, std::error_code& error);

// Sets the whole line in one step: baud rate, character size, parity, stop
// bits and flow control. Leaves raw mode as it is.
bool configureSerialLine(int fd, const SerialLine& line, std::error_code& error);

// Reads the line settings back (output baud rate).
bool readSerialLine(int fd, SerialLine& line, std::error_code& error);

// Throws away whatever has arrived and not yet been read. Used before each
// request so that a late reply to an earlier, timed-out request is never taken
// for the answer to the next one.
void discardSerialInput(int fd);

}  // namespace platform
