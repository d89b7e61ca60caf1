#include "links/ftdi_device.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/dynamic_library.h"
#include "platform/ftd2xx.h"

namespace d2xx = platform::d2xx;

namespace {

// The process-wide binding. Written only under `mutex` while not bound;
// `bound` publishes it, so a device that saw enableUsb() succeed reads the
// pointers without a lock.
struct Binding {
    std::mutex mutex;
    std::atomic<bool> bound{false};
    platform::DynamicLibrary library;
    std::string error;

    d2xx::OpenEx openEx = nullptr;
    d2xx::SetDataCharacteristics setDataCharacteristics = nullptr;
    d2xx::SetBaudRate setBaudRate = nullptr;
    d2xx::SetTimeouts setTimeouts = nullptr;
    d2xx::Close close = nullptr;
    d2xx::SetUsbParameters setUsbParameters = nullptr;
    d2xx::StopInTask stopInTask = nullptr;
    d2xx::Purge purge = nullptr;
    d2xx::RestartInTask restartInTask = nullptr;
    d2xx::GetStatus getStatus = nullptr;
    d2xx::Read read = nullptr;
    d2xx::Write write = nullptr;
    d2xx::ListDevices listDevices = nullptr;
    d2xx::GetLibraryVersion getLibraryVersion = nullptr;
    d2xx::GetDriverVersion getDriverVersion = nullptr;
    d2xx::SetDtr setDtr = nullptr;
    d2xx::ClrDtr clrDtr = nullptr;
    d2xx::GetComPortNumber getComPortNumber = nullptr;

    void clear() {
        bound = false;
        openEx = nullptr;
        setDataCharacteristics = nullptr;
        setBaudRate = nullptr;
        setTimeouts = nullptr;
        close = nullptr;
        setUsbParameters = nullptr;
        stopInTask = nullptr;
        purge = nullptr;
        restartInTask = nullptr;
        getStatus = nullptr;
        read = nullptr;
        write = nullptr;
        listDevices = nullptr;
        getLibraryVersion = nullptr;
        getDriverVersion = nullptr;
        setDtr = nullptr;
        clrDtr = nullptr;
        getComPortNumber = nullptr;
        library.close();
    }
};

Binding& binding() {
    static Binding b;
    return b;
}

template <class F>
bool lookUp(Binding& b, F& slot, const char* name, bool required) {
    slot = b.library.function<F>(name);
    if (slot) return true;
    b.error = std::string("FtdiDevice::enableUsb() - can't get proc address for func_") + name + " function.";
    return !required;
}

std::string statusText(d2xx::Status status) {
    return ftdiStatusText(status);
}

}  // namespace

std::string ftdiStatusText(unsigned status) {
    static const char* const texts[] = {"OK",
                                        "Invalid handle",
                                        "Device not found",
                                        "Device not opened",
                                        "IO error",
                                        "Insufficient resources",
                                        "Invalid parameter",
                                        "Invalid baud rate",
                                        "Device not opened for erase",
                                        "Device not opened for write",
                                        "Failed to write device",
                                        "EEPROM read failed",
                                        "EEPROM write failed",
                                        "EEPROM erase failed",
                                        "EEPROM not present",
                                        "EEPROM not programmed",
                                        "Invalid args",
                                        "Not supported",
                                        "Other error"};
    if (status < sizeof texts / sizeof texts[0]) return texts[status];
    return "Unknown status value";
}

bool FtdiDevice::enableUsb() {
    Binding& b = binding();
    if (b.bound.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> lock(b.mutex);
    if (b.bound.load(std::memory_order_relaxed)) return true;
    if (!b.library.open(d2xx::libraryName())) {
        b.error = "FtdiDevice::enableUsb() - can't load ftd2xx library.";
        return false;
    }
    b.openEx = b.library.function<d2xx::OpenEx>("FT_OpenEx");
    if (!b.openEx) {
        b.clear();
        b.error = "FtdiDevice::enableUsb() - can't get proc address for FT_OpenEx function.";
        return false;
    }
    const bool complete =
        lookUp(b, b.setDataCharacteristics, "FT_SetDataCharacteristics", true) &&
        lookUp(b, b.setBaudRate, "FT_SetBaudRate", true) && lookUp(b, b.setTimeouts, "FT_SetTimeouts", true) &&
        lookUp(b, b.close, "FT_Close", true) && lookUp(b, b.setUsbParameters, "FT_SetUSBParameters", true) &&
        lookUp(b, b.stopInTask, "FT_StopInTask", true) && lookUp(b, b.purge, "FT_Purge", true) &&
        lookUp(b, b.restartInTask, "FT_RestartInTask", true) && lookUp(b, b.getStatus, "FT_GetStatus", true) &&
        lookUp(b, b.read, "FT_Read", true) && lookUp(b, b.write, "FT_Write", true) &&
        lookUp(b, b.listDevices, "FT_ListDevices", true) &&
        lookUp(b, b.getLibraryVersion, "FT_GetLibraryVersion", false) &&
        lookUp(b, b.getDriverVersion, "FT_GetDriverVersion", false) && lookUp(b, b.setDtr, "FT_SetDtr", true) &&
        lookUp(b, b.clrDtr, "FT_ClrDtr", true) && lookUp(b, b.getComPortNumber, "FT_GetComPortNumber", true);
    if (!complete) {
        const std::string text = b.error;
        b.clear();
        b.error = text;
        return false;
    }
    b.bound.store(true, std::memory_order_release);
    return true;
}

void FtdiDevice::disableUsb() {
    Binding& b = binding();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.clear();
}

std::string FtdiDevice::usbError() {
    Binding& b = binding();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.error;
}

FtdiDevice::~FtdiDevice() {
    if (isOpen()) close();
}

bool FtdiDevice::open(const char* id, int baud, int parity, int byteSize, int stopBits, int openBy) {
    if (!enableUsb()) return false;
    if (isOpen()) return failed("USB device is already open.");
    d2xx::Dword by;
    if (openBy == 0)
        by = d2xx::openBySerialNumber;
    else if (openBy == 1)
        by = d2xx::openByDescription;
    else
        return failed("Unknown open type");
    const std::string name = id ? id : "";
    Binding& b = binding();
    void* handle = nullptr;
    d2xx::Status status = b.openEx(const_cast<char*>(name.c_str()), by, &handle);
    if (status != d2xx::ok) {
        lastError_ = "Failed to open usb device " + name + " " + statusText(status);
        return false;
    }
    handle_ = handle;
    open_ = true;
    // Each failure from here on closes the device first and keeps its own text.
    auto fail = [this](std::string text) {
        close();
        lastError_ = std::move(text);
        return false;
    };
    status = b.setBaudRate(handle_, static_cast<d2xx::Ulong>(baud));
    if (status != d2xx::ok) return fail("FT_SetBaudRate failed. Error " + statusText(status));
    d2xx::Uchar ftParity, ftBits, ftStop;
    switch (parity) {
        case ParityNone:
            ftParity = d2xx::parityNone;
            break;
        case ParityEven:
            ftParity = d2xx::parityEven;
            break;
        case ParityOdd:
            ftParity = d2xx::parityOdd;
            break;
        default:
            return fail("Unknown parity constant");
    }
    switch (byteSize) {
        case ByteSize7:
            ftBits = d2xx::bits7;
            break;
        case ByteSize8:
            ftBits = d2xx::bits8;
            break;
        default:
            return fail("Unknown byte size constant");
    }
    switch (stopBits) {
        case StopBitsOne:
            ftStop = d2xx::stopBits1;
            break;
        case StopBitsTwo:
            ftStop = d2xx::stopBits2;
            break;
        default:
            return fail("Unknown stop bits constant");
    }
    status = b.setDataCharacteristics(handle_, ftBits, ftStop, ftParity);
    if (status != d2xx::ok) return fail("FT_SetDataCharacteristic failed. Error " + statusText(status));
    if (!setTimeouts(0, 100)) return fail(lastError_);
    status = b.setDtr(handle_);
    if (status != d2xx::ok) return fail("FT_SetDtr failed. Error " + statusText(status));
    return true;
}

bool FtdiDevice::close() {
    if (!enableUsb()) return false;
    if (!isOpen()) return false;
    Binding& b = binding();
    b.clrDtr(handle_);
    const d2xx::Status status = b.close(handle_);
    if (status != d2xx::ok) {
        lastError_ = "FT_Close failed. Error " + statusText(status);
        return false;
    }
    handle_ = nullptr;
    open_ = false;
    return true;
}

bool FtdiDevice::setTimeouts(int readMs, int writeMs) {
    if (!enableUsb()) return false;
    if (!isOpen()) return failed("Cannot set timeouts for closed usb device!");
    const d2xx::Status status =
        binding().setTimeouts(handle_, static_cast<d2xx::Ulong>(readMs), static_cast<d2xx::Ulong>(writeMs));
    if (status != d2xx::ok) {
        lastError_ = "FT_SetTimeouts failed. Error " + statusText(status);
        return false;
    }
    pollBeforeRead_ = readMs == 0;
    return true;
}

bool FtdiDevice::setup(int inBufferBytes, int outBufferBytes) {
    if (!enableUsb()) return false;
    if (!isOpen()) return failed("Cannot setup closed usb device!");
    const d2xx::Status status = binding().setUsbParameters(handle_, static_cast<d2xx::Ulong>(inBufferBytes),
                                                           static_cast<d2xx::Ulong>(outBufferBytes));
    if (status != d2xx::ok) {
        lastError_ = "FT_SetUSBParameters failed. Error " + statusText(status);
        return false;
    }
    return true;
}

bool FtdiDevice::flush() {
    if (!enableUsb()) return false;
    if (!isOpen()) return failed("Cannot flush closed usb device!");
    Binding& b = binding();
    b.stopInTask(handle_);
    bool result = true;
    if (b.purge(handle_, d2xx::purgeReceive | d2xx::purgeTransmit) != d2xx::ok) result = failed("FT_Purge failed!");
    b.restartInTask(handle_);
    return result;
}

int FtdiDevice::read(char* buffer, int size) {
    return read(reinterpret_cast<std::uint8_t*>(buffer), size);
}

int FtdiDevice::read(std::uint8_t* buffer, int size) {
    if (!enableUsb()) return -1;
    if (!isOpen()) return failedCount("Cannot read from closed usb device!");
    Binding& b = binding();
    if (size < 0) size = 0;
    if (pollBeforeRead_) {
        d2xx::Dword waiting = 0, sending = 0, events = 0;
        if (b.getStatus(handle_, &waiting, &sending, &events) != d2xx::ok) return failedCount("FT_GetStatus failed!");
        size = static_cast<int>(std::min<d2xx::Dword>(static_cast<d2xx::Dword>(size), waiting));
        if (size == 0) return 0;
    }
    d2xx::Dword got = 0;
    if (b.read(handle_, buffer, static_cast<d2xx::Dword>(size), &got) != d2xx::ok)
        return failedCount("FT_Read failed!");
    // A library that claims more than was asked must not make us read past
    // the buffer.
    return static_cast<int>(std::min<d2xx::Dword>(got, static_cast<d2xx::Dword>(size)));
}

int FtdiDevice::write(const char* buffer, int size) {
    return write(reinterpret_cast<const std::uint8_t*>(buffer), size);
}

int FtdiDevice::write(const std::uint8_t* buffer, int size) {
    if (!enableUsb()) return -1;
    if (!isOpen()) return failedCount("Cannot write to closed usb device!");
    if (size < 0) size = 0;
    d2xx::Dword written = 0;
    if (binding().write(handle_, const_cast<std::uint8_t*>(buffer), static_cast<d2xx::Dword>(size), &written) !=
        d2xx::ok)
        return failedCount("FT_Write failed!");
    return static_cast<int>(std::min<d2xx::Dword>(written, static_cast<d2xx::Dword>(size)));
}

int FtdiDevice::status() {
    if (!enableUsb()) return -1;
    return 0;
}
