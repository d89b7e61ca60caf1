#include "links/ftdi_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/exit_order.h"
#include "platform/ftd2xx.h"
#include "platform/thread_signals.h"
#include "platform/threads_inside.h"

namespace d2xx = platform::d2xx;

namespace {

// The D2XX functions of one binding, looked up once when it is made.
struct Functions {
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
};

// The loaded library and its functions; unloaded when it is destroyed.
struct Binding {
    platform::DynamicLibrary library;
    Functions f;
    bool deviceOpened = false;  // a device has been opened through it
};

// The process-wide USB state. Every D2XX call through a device holds
// `mutex` shared; binding, unbinding, opening and closing a device and an
// end that runs whole hold it exclusively, so no function goes away under a
// running call. An end left to the process's end takes no lock: it marks
// the binding gone, which every call looks at, and waits a while for the
// threads in `callers`.
struct Usb {
    std::shared_mutex mutex;
    std::atomic<bool> bound{false};  // `binding` is set
    std::unique_ptr<Binding> binding;
    // The handles of the open devices: while there is one the binding stays.
    std::vector<d2xx::Handle> openHandles;
    std::atomic<bool> ending{false};  // the end has begun
    // The end has come, whole or left to the process's end: no D2XX call
    // starts any more (the library's own teardown comes next).
    std::atomic<bool> gone{false};
    // The threads inside a device operation, so inside the library or about
    // to call it.
    platform::ThreadsInside callers;
    // A fixed buffer: nothing of this state may be left on the heap when an
    // unloaded plug-in takes it along.
    char error[160] = "";
};

// How long an end left to the process's end waits for the D2XX calls that
// other threads have under way before the library's teardown: those of the
// plug-in's readers, which nothing else waits for, a poll and a read of
// what has arrived, both back at once. The host's own calls (a write within
// its time-out among them) were waited for already, at the plug-in's door,
// up to its bound. A call that takes longer (a stalled transfer) is left
// inside, with the library, to the process's end; no call starts after it.
constexpr std::chrono::milliseconds callsWaitAtEnd{500};

// Never destroyed: devices and their readers may use it until the very end
// of the process or plug-in, whatever order static objects go in.
Usb& usb() {
    alignas(Usb) static unsigned char storage[sizeof(Usb)];
    static Usb* const u = new (storage) Usb;
    return *u;
}

void setError(Usb& u, const std::string& text) {
    const size_t n = std::min(text.size(), sizeof u.error - 1);
    text.copy(u.error, n);
    u.error[n] = '\0';
}

template <class F>
bool lookUp(Binding& b, F& slot, const char* name, bool required, std::string& error) {
    slot = b.library.function<F>(name);
    if (slot) return true;
    error = std::string("FtdiDevice::enableUsb() - can't get proc address for func_") + name + " function.";
    return !required;
}

// The end of the process or of the plug-in holding this code, run before the
// library's own teardown (registered after the library loaded and after its
// first device opened). The plug-in's objects end first while the library is
// whole: the driver sends what it sends at its end and closes its device.
// Devices still open after that are closed here; later calls find no
// binding and call nothing.
//
// Whether the end may run is decided before any lock: the thread that ends
// the process may hold the USB lock itself (a signal handler's exit that
// interrupted its call), and a forked child's lock may have been held by
// one of the parent's threads at the fork. When the plug-in's end leaves its
// objects to the process's end, so does this, without a lock: the binding
// is marked gone, so that the readers nobody stopped find no functions and
// call nothing after the library's teardown.
void endUsb(void*) {
    Usb& u = usb();
    if (u.ending.exchange(true)) return;
    if (!platform::runOwnEnd()) {
        u.gone.store(true);
        // A forked child has none of the parent's threads that were inside.
        if (!platform::inForkedChild()) u.callers.awaitOthers(callsWaitAtEnd);
        return;
    }
    std::lock_guard<std::shared_mutex> lock(u.mutex);
    if (u.binding) {
        for (d2xx::Handle handle : u.openHandles) {
            u.binding->f.clrDtr(handle);
            u.binding->f.close(handle);
        }
    }
    std::vector<d2xx::Handle>().swap(u.openHandles);
    u.gone.store(true);
    u.bound = false;
    u.binding.reset();
}

using Shared = std::shared_lock<std::shared_mutex>;
using Exclusive = std::unique_lock<std::shared_mutex>;

// One device operation's hold on the binding, shared or exclusive: binds
// when needed, and the functions stay while it lives. No calls when there
// is no binding (no library, or the end has come). An end left to the
// process's end takes no lock and may come between two calls of one
// operation: each call looks right before it starts.
template <class Lock>
class Hold {
public:
    Hold() {
        if (!FtdiDevice::enableUsb()) return;
        Usb& u = usb();
        lock_ = Lock(u.mutex);
        // Counted in before it looks, so that an end that marks the binding
        // gone before it looks at the threads inside either sees this one
        // or turns it away.
        slot_ = u.callers.enter();
        inside_ = true;
        if (u.binding && !u.gone.load()) functions_ = &u.binding->f;
    }
    ~Hold() {
        if (inside_) usb().callers.leave(slot_);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Whether a call may start now: there is a binding and the end has not
    // come.
    bool bound() const { return functions_ && !usb().gone.load(); }

    // Calls `function`, unless the end has come by now: then nothing is
    // called and there is no status.
    template <class F, class... Args>
    std::optional<d2xx::Status> call(F Functions::*function, Args... args) const {
        if (!bound()) return std::nullopt;
        return (functions_->*function)(args...);
    }

private:
    Lock lock_;
    int slot_ = -1;
    bool inside_ = false;
    const Functions* functions_ = nullptr;
};

// One D2XX call on an open device's handle under a shared hold. Without a
// binding (the end came and closed the handle, or left it to the process's
// end) the handle is invalid.
template <class F, class... Args>
d2xx::Status callBound(F Functions::*function, Args... args) {
    return Hold<Shared>().call(function, args...).value_or(d2xx::invalidHandle);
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
    Usb& u = usb();
    if (u.gone.load()) return false;
    if (u.bound.load(std::memory_order_acquire)) return true;
    // The library's initialisers may start threads of its own (loaded with
    // the host's signals blocked). Blocked before the lock, the signals come
    // back only once it is released: a host's handler never runs while its
    // own thread holds it.
    const platform::AsyncSignalsBlocked blocked;
    std::lock_guard<std::shared_mutex> lock(u.mutex);
    if (u.binding) return true;
    if (u.gone.load()) return false;
    auto b = std::make_unique<Binding>();
    if (!d2xx::openLibrary(b->library)) {
        setError(u, "FtdiDevice::enableUsb() - can't load ftd2xx library.");
        return false;
    }
    Functions& f = b->f;
    f.openEx = b->library.function<d2xx::OpenEx>("FT_OpenEx");
    if (!f.openEx) {
        setError(u, "FtdiDevice::enableUsb() - can't get proc address for FT_OpenEx function.");
        return false;
    }
    std::string error;
    const bool complete =
        lookUp(*b, f.setDataCharacteristics, "FT_SetDataCharacteristics", true, error) &&
        lookUp(*b, f.setBaudRate, "FT_SetBaudRate", true, error) &&
        lookUp(*b, f.setTimeouts, "FT_SetTimeouts", true, error) && lookUp(*b, f.close, "FT_Close", true, error) &&
        lookUp(*b, f.setUsbParameters, "FT_SetUSBParameters", true, error) &&
        lookUp(*b, f.stopInTask, "FT_StopInTask", true, error) && lookUp(*b, f.purge, "FT_Purge", true, error) &&
        lookUp(*b, f.restartInTask, "FT_RestartInTask", true, error) &&
        lookUp(*b, f.getStatus, "FT_GetStatus", true, error) && lookUp(*b, f.read, "FT_Read", true, error) &&
        lookUp(*b, f.write, "FT_Write", true, error) && lookUp(*b, f.listDevices, "FT_ListDevices", true, error) &&
        lookUp(*b, f.getLibraryVersion, "FT_GetLibraryVersion", false, error) &&
        lookUp(*b, f.getDriverVersion, "FT_GetDriverVersion", false, error) &&
        lookUp(*b, f.setDtr, "FT_SetDtr", true, error) && lookUp(*b, f.clrDtr, "FT_ClrDtr", true, error) &&
        lookUp(*b, f.getComPortNumber, "FT_GetComPortNumber", true, error);
    if (!error.empty()) setError(u, error);
    if (!complete) return false;
    u.binding = std::move(b);
    u.bound.store(true, std::memory_order_release);
    platform::atOwnEnd(endUsb, nullptr);
    return true;
}

void FtdiDevice::disableUsb() {
    Usb& u = usb();
    std::lock_guard<std::shared_mutex> lock(u.mutex);
    // An open device goes on with the binding it was opened through.
    if (!u.openHandles.empty()) return;
    u.bound = false;
    u.binding.reset();
}

std::string FtdiDevice::usbError() {
    Usb& u = usb();
    std::lock_guard<std::shared_mutex> lock(u.mutex);
    return u.error;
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
    void* handle = nullptr;
    d2xx::Status status;
    bool firstDevice = false;
    {
        // The library may start threads of its own for the device. Blocked
        // before the lock, the host's signals come back only once it is
        // released: a host's handler never runs while its own thread holds it.
        const platform::AsyncSignalsBlocked blocked;
        const Hold<Exclusive> held;
        const std::optional<d2xx::Status> opened =
            held.call(&Functions::openEx, const_cast<char*>(name.c_str()), by, &handle);
        if (!opened) return false;
        status = *opened;
        if (status == d2xx::ok) {
            Usb& u = usb();
            u.openHandles.push_back(handle);
            firstDevice = !u.binding->deviceOpened;
            u.binding->deviceOpened = true;
        }
    }
    if (status != d2xx::ok) {
        lastError_ = "Failed to open usb device " + name + " " + statusText(status);
        return false;
    }
    // The library may set up its state on its first device: the end goes
    // before that state's teardown too.
    if (firstDevice) platform::atOwnEnd(endUsb, nullptr);
    handle_ = handle;
    open_ = true;
    // Each failure from here on closes the device first and keeps its own text.
    auto fail = [this](std::string text) {
        close();
        lastError_ = std::move(text);
        return false;
    };
    status = callBound(&Functions::setBaudRate, handle_, static_cast<d2xx::Ulong>(baud));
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
    status = callBound(&Functions::setDataCharacteristics, handle_, ftBits, ftStop, ftParity);
    if (status != d2xx::ok) return fail("FT_SetDataCharacteristic failed. Error " + statusText(status));
    if (!setTimeouts(0, 100)) return fail(lastError_);
    status = callBound(&Functions::setDtr, handle_);
    if (status != d2xx::ok) return fail("FT_SetDtr failed. Error " + statusText(status));
    return true;
}

bool FtdiDevice::close() {
    const Hold<Exclusive> held;
    if (!held.bound()) return false;
    if (!isOpen()) return false;
    held.call(&Functions::clrDtr, handle_);
    const std::optional<d2xx::Status> status = held.call(&Functions::close, handle_);
    // The end came: the device is left open to it.
    if (!status) return false;
    if (*status != d2xx::ok) {
        lastError_ = "FT_Close failed. Error " + statusText(*status);
        return false;
    }
    auto& handles = usb().openHandles;
    const auto entry = std::find(handles.begin(), handles.end(), handle_);
    if (entry != handles.end()) handles.erase(entry);
    handle_ = nullptr;
    open_ = false;
    return true;
}

bool FtdiDevice::setTimeouts(int readMs, int writeMs) {
    const Hold<Shared> held;
    if (!held.bound()) return false;
    if (!isOpen()) return failed("Cannot set timeouts for closed usb device!");
    const std::optional<d2xx::Status> status = held.call(
        &Functions::setTimeouts, handle_, static_cast<d2xx::Ulong>(readMs), static_cast<d2xx::Ulong>(writeMs));
    if (!status) return false;
    if (*status != d2xx::ok) {
        lastError_ = "FT_SetTimeouts failed. Error " + statusText(*status);
        return false;
    }
    pollBeforeRead_ = readMs == 0;
    return true;
}

bool FtdiDevice::setup(int inBufferBytes, int outBufferBytes) {
    const Hold<Shared> held;
    if (!held.bound()) return false;
    if (!isOpen()) return failed("Cannot setup closed usb device!");
    const std::optional<d2xx::Status> status =
        held.call(&Functions::setUsbParameters, handle_, static_cast<d2xx::Ulong>(inBufferBytes),
                  static_cast<d2xx::Ulong>(outBufferBytes));
    if (!status) return false;
    if (*status != d2xx::ok) {
        lastError_ = "FT_SetUSBParameters failed. Error " + statusText(*status);
        return false;
    }
    return true;
}

bool FtdiDevice::flush() {
    const Hold<Shared> held;
    if (!held.bound()) return false;
    if (!isOpen()) return failed("Cannot flush closed usb device!");
    held.call(&Functions::stopInTask, handle_);
    const std::optional<d2xx::Status> purged =
        held.call(&Functions::purge, handle_, d2xx::purgeReceive | d2xx::purgeTransmit);
    if (!purged) return false;
    bool result = true;
    if (*purged != d2xx::ok) result = failed("FT_Purge failed!");
    if (!held.call(&Functions::restartInTask, handle_)) return false;
    return result;
}

int FtdiDevice::read(char* buffer, int size) {
    return read(reinterpret_cast<std::uint8_t*>(buffer), size);
}

int FtdiDevice::read(std::uint8_t* buffer, int size) {
    const Hold<Shared> held;
    if (!held.bound()) return -1;
    if (!isOpen()) return failedCount("Cannot read from closed usb device!");
    if (size < 0) size = 0;
    if (pollBeforeRead_) {
        d2xx::Dword waiting = 0, sending = 0, events = 0;
        const std::optional<d2xx::Status> polled =
            held.call(&Functions::getStatus, handle_, &waiting, &sending, &events);
        if (!polled) return -1;
        if (*polled != d2xx::ok) return failedCount("FT_GetStatus failed!");
        size = static_cast<int>(std::min<d2xx::Dword>(static_cast<d2xx::Dword>(size), waiting));
        if (size == 0) return 0;
    }
    d2xx::Dword got = 0;
    // A poll that stalled past the end must not go on to the read.
    const std::optional<d2xx::Status> status =
        held.call(&Functions::read, handle_, buffer, static_cast<d2xx::Dword>(size), &got);
    if (!status) return -1;
    if (*status != d2xx::ok) return failedCount("FT_Read failed!");
    // A library that claims more than was asked must not make us read past
    // the buffer.
    return static_cast<int>(std::min<d2xx::Dword>(got, static_cast<d2xx::Dword>(size)));
}

int FtdiDevice::write(const char* buffer, int size) {
    return write(reinterpret_cast<const std::uint8_t*>(buffer), size);
}

int FtdiDevice::write(const std::uint8_t* buffer, int size) {
    const Hold<Shared> held;
    if (!held.bound()) return -1;
    if (!isOpen()) return failedCount("Cannot write to closed usb device!");
    if (size < 0) size = 0;
    d2xx::Dword written = 0;
    const std::optional<d2xx::Status> status = held.call(&Functions::write, handle_, const_cast<std::uint8_t*>(buffer),
                                                         static_cast<d2xx::Dword>(size), &written);
    if (!status) return -1;
    if (*status != d2xx::ok) return failedCount("FT_Write failed!");
    return static_cast<int>(std::min<d2xx::Dword>(written, static_cast<d2xx::Dword>(size)));
}

int FtdiDevice::status() {
    if (!enableUsb()) return -1;
    return 0;
}
