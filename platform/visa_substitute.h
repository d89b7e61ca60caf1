#pragma once
// Our own small VISA library, used where no vendor library is installed (or
// when OXA_VISA_LIBRARY=builtin): the seven functions over TCP sockets and
// serial ports. It sets no attributes; its fixed behaviour:
//
// Resources (any case):
//   TCPIP[n]::<host>::<port>::SOCKET   a TCP connection (TCP_NODELAY), made
//                                      within viOpen's open time-out
//   ASRL<n>::INSTR                     the serial port COMn (serial_port.h)
//   ASRL<absolute device path>::INSTR  that serial device
// Serial lines run at 9600 baud, 8 data bits, no parity, one stop bit.
//
// viFindRsrc("?*") lists the entries of OXA_VISA_RESOURCES (";"-separated,
// in order; entries longer than 255 characters are left out); unset or empty,
// it fails with "resource not found".
//
// viRead returns after a line end (kept), or when the buffer is full; it
// waits at most 2000 ms per call (monotonic clock). viWrite first discards
// whatever has arrived unread (a late reply is never taken for the next
// answer), then sends the bytes in one piece with a line end added when they
// lack one (END on a stream resource); the count returned is the caller's.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/visa.h"

namespace platform::visa {

// A resource text taken apart. Nothing of it reaches a shell; the only path
// it may name is the serial device's.
struct Resource {
    enum class Kind { socket, serial };
    Kind kind = Kind::socket;
    std::string host;        // socket: name or address (an IPv6 address without brackets)
    std::uint16_t port = 0;  // socket: 1..65535
    std::string device;      // serial: the port name given to openSerialPort ("COM3", "/dev/ttyUSB0")
};

// True when `text` is one of the resource forms above.
bool parseResource(const std::string& text, Resource& resource);

namespace builtin {

Status viOpenDefaultRM(Session* resourceManager);
Status viFindRsrc(Session resourceManager, const char* expression, Session* findList, Count* count, char* name);
Status viFindNext(Session findList, char* name);
Status viOpen(Session resourceManager, const char* resource, std::uint32_t accessMode, std::uint32_t openTimeoutMs,
              Session* session);
Status viClose(Session object);
Status viRead(Session session, unsigned char* buffer, Count count, Count* returned);
Status viWrite(Session session, const unsigned char* buffer, Count count, Count* returned);

// Keeps the substitute's sessions and handles alive while the result is
// held (a binding holds it for as long as it may be called).
std::shared_ptr<void> hold();

// The time-out of each viRead and viWrite (2000 ms). Tests shorten it; no
// plug-in export reaches it.
void setIoTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds ioTimeout();

}  // namespace builtin

}  // namespace platform::visa
