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

// The same, open for reading, for writing, or both (as a Windows COM port
// may be opened).
enum class SerialAccess { read, write, readWrite };
int openSerialPort(const std::string& name, SerialAccess access, std::error_code& error);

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

// What a Windows COM port promises a reader and a writer, on a descriptor
// from openSerialPort.
//
// Reads up to `size` bytes. With `timeoutMs` 0 it returns at once with what
// has arrived (0 when nothing has); with n > 0 it waits up to n ms for all of
// `size`, and returns what came in that time. A hung-up line (the device gone,
// the far end of a pseudo-terminal closed) is a failure, never 0 bytes:
// -1 with `error` set.
long readSerialPort(int fd, void* data, size_t size, int timeoutMs, std::error_code& error);

// Writes all `size` bytes unless `timeoutMs` (> 0) passes first; 0 waits as
// long as it takes. Returns the number of bytes written (fewer than `size`
// only when the time-out passed), or -1 with `error` set.
long writeSerialPort(int fd, const void* data, size_t size, int timeoutMs, std::error_code& error);

// Bytes that have arrived and not yet been read; -1 with `error` set.
long serialBytesWaiting(int fd, std::error_code& error);

// Drops everything not yet read and everything not yet sent.
bool purgeSerialPort(int fd, std::error_code& error);

// The modem input lines as bits: 1 CTS, 2 DSR, 4 ring, 8 carrier detect.
// -1 with `error` set when the port has no modem lines (a pseudo-terminal).
int serialModemStatus(int fd, std::error_code& error);

// Flow control as a Windows COM port sets it:
// - hardware: RTS/CTS on, XON/XOFF on output off, XON/XOFF on input left as
//   it was;
// - software: XON/XOFF on output and input, RTS/CTS off, DTR and RTS dropped;
// - none: no flow control, DTR and RTS raised (`dtrRtsOn`) or dropped.
// The modem lines are left alone on a port that has none.
bool setSerialFlowControl(int fd, FlowControl flowControl, bool dtrRtsOn, std::error_code& error);

// Throws away whatever has arrived and not yet been read. Used before each
// request so that a late reply to an earlier, timed-out request is never taken
// for the answer to the next one.
void discardSerialInput(int fd);

}  // namespace platform
