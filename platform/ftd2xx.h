#pragma once
// FTDI's D2XX library as the fast photometer's USB link calls it, declared
// here from its published interface (no vendor header). The library is bound
// at run time: FTDI's Linux library libftd2xx.so has the same FT_* functions
// as on Windows, with 32-bit DWORD and ULONG.
#include <cstdint>

namespace platform {
class DynamicLibrary;
}

namespace platform::d2xx {

using Handle = void*;          // opaque device handle
using Status = std::uint32_t;  // 0 is success (FT_OK)
using Dword = std::uint32_t;
using Ulong = std::uint32_t;
using Uchar = std::uint8_t;
using Long = std::int32_t;

constexpr Status ok = 0;
constexpr Status invalidHandle = 1;

// FT_OpenEx: what the first argument names.
constexpr Dword openBySerialNumber = 1;
constexpr Dword openByDescription = 2;

// FT_SetDataCharacteristics.
constexpr Uchar bits7 = 7;
constexpr Uchar bits8 = 8;
constexpr Uchar stopBits1 = 0;
constexpr Uchar stopBits2 = 2;
constexpr Uchar parityNone = 0;
constexpr Uchar parityOdd = 1;
constexpr Uchar parityEven = 2;

// FT_Purge mask.
constexpr Ulong purgeReceive = 1;
constexpr Ulong purgeTransmit = 2;

using OpenEx = Status (*)(void* arg, Dword flags, Handle* handle);
using SetDataCharacteristics = Status (*)(Handle, Uchar wordLength, Uchar stopBits, Uchar parity);
using SetBaudRate = Status (*)(Handle, Ulong baudRate);
using SetTimeouts = Status (*)(Handle, Ulong readTimeoutMs, Ulong writeTimeoutMs);
using Close = Status (*)(Handle);
using SetUsbParameters = Status (*)(Handle, Ulong inTransferSize, Ulong outTransferSize);
using StopInTask = Status (*)(Handle);
using Purge = Status (*)(Handle, Ulong mask);
using RestartInTask = Status (*)(Handle);
using GetStatus = Status (*)(Handle, Dword* receiveBytes, Dword* transmitBytes, Dword* events);
using Read = Status (*)(Handle, void* buffer, Dword bytesToRead, Dword* bytesReturned);
using Write = Status (*)(Handle, void* buffer, Dword bytesToWrite, Dword* bytesWritten);
using ListDevices = Status (*)(void* arg1, void* arg2, Dword flags);
using GetLibraryVersion = Status (*)(Dword* version);
using GetDriverVersion = Status (*)(Handle, Dword* version);
using SetDtr = Status (*)(Handle);
using ClrDtr = Status (*)(Handle);
using GetComPortNumber = Status (*)(Handle, Long* comPortNumber);

// Loads the library into `library`: the file named by the environment
// variable OXA_FTD2XX_LIBRARY when it is set (read on every call, so that a
// later binding attempt sees a change), else libftd2xx.so as the system
// loader finds it (never a file of that name in the working directory: it
// would run with the host's rights). False with the loader's text in the
// library's lastError().
bool openLibrary(DynamicLibrary& library);

}  // namespace platform::d2xx
