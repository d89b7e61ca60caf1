// The library's exported functions: each one a last catch around a meter
// operation, so that nothing thrown reaches the host.
#include <cstring>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>

#include "include/oxphotometer.h"
#include "photometer/discovery.h"
#include "photometer/dummy_meter.h"
#include "photometer/photo_meter.h"

using corvane::Meter;

namespace {

// Runs `operation` on the meter as one call in progress; 1 for a null handle,
// a meter being released, or anything thrown.
template <class Operation>
int onMeter(void* handle, Operation&& operation) noexcept {
    // A null handle fails before any cast or lock.
    if (!handle) return 1;
    try {
        Meter& meter = *static_cast<Meter*>(handle);
        // While this object lives, beginRelease waits, so the meter cannot be deleted under the
        // operation. The object converts to false once the release has begun.
        Meter::Call call(meter);
        if (!call) return 1;
        return operation(meter);
    } catch (...) {
        return 1;
    }
}

std::string measurementText(const Measurement& record) {
    std::ostringstream text;
    // The classic locale keeps the decimal point as '.' whatever the global locale is.
    text.imbue(std::locale::classic());
    text << "{\"device_serial\":" << record.deviceSerial << ", \"illuminance\":" << record.illuminance
         << ", \"range\":" << record.range << ", \"average\":" << static_cast<unsigned>(record.average)
         << ", \"overflow\":" << static_cast<unsigned>(record.overflow) << "}\n";
    return text.str();
}

}  // namespace

extern "C" {

OXPM_API void* oxpm_init(const char* name) {
    if (!name) return nullptr;
    try {
        const std::string meterName = name;
        // Any name containing MOCK gives the mock meter. Every other name opens a PhotoMeter,
        // whose thread keeps trying to connect if the port is missing. Both are cast to Meter*
        // because onMeter casts the handle back to that base.
        if (meterName.find("MOCK") != std::string::npos) return static_cast<Meter*>(new corvane::DummyMeter(meterName));
        return static_cast<Meter*>(new corvane::PhotoMeter(meterName));
    } catch (...) {
        return nullptr;
    }
}

OXPM_API int oxpm_release(void* handle) {
    if (!handle) return 0;
    try {
        Meter* meter = static_cast<Meter*>(handle);
        // This refuses new calls, wakes the calls blocked on the meter and waits for them to
        // leave. Only then is the meter deleted, and the handle must not be used again.
        meter->beginRelease();
        delete meter;
    } catch (...) {
    }
    return 0;
}

OXPM_API int oxpm_config(void* handle, unsigned avg, int mode) {
    return onMeter(handle, [&](Meter& meter) { return meter.config(avg, mode); });
}

OXPM_API int oxpm_measure(void* handle, Measurement* record) {
    if (!record) return 1;
    return onMeter(handle, [&](Meter& meter) {
        // The serial field is cleared first, so a measure that fails without writing the record
        // leaves an empty serial rather than old text.
        std::memset(record->deviceSerial, 0, sizeof record->deviceSerial);
        return meter.measure(record);
    });
}

OXPM_API int oxpm_measure_text(void* handle, char* text, int* size) {
    if (!size) return 1;
    return onMeter(handle, [&](Meter& meter) {
        Measurement record{};
        const int status = meter.measure(&record);
        if (status != 0) return status;
        const std::string line = measurementText(record);
        if (!text) {
            *size = static_cast<int>(line.size() + 1);
            return 0;
        }
        if (*size <= 0) return 0;  // no room: nothing written
        // As strncpy: NUL-padded when shorter, no NUL when it is not.
        const std::size_t room = static_cast<std::size_t>(*size);
        // With *size 10 and a 70-character line, 10 bytes are copied with no NUL. With *size 100,
        // 70 bytes are copied followed by 30 NULs.
        const std::size_t n = std::min(room, line.size());
        std::memcpy(text, line.data(), n);
        if (n < room) std::memset(text + n, 0, room - n);
        return 0;
    });
}

OXPM_API int oxpm_register_callback(void* handle, MeasurementCallback callback, void* userData) {
    return onMeter(handle, [&](Meter& meter) { return meter.register_callback(callback, userData); });
}

OXPM_API int oxpm_read_eeprom(void* handle) {
    return onMeter(handle, [&](Meter& meter) { return meter.read_eeprom(); });
}

OXPM_API int oxpm_write_eeprom(void* handle) {
    return onMeter(handle, [&](Meter& meter) { return meter.write_eeprom(); });
}

OXPM_API unsigned char* oxpm_eeprom(void* handle) {
    unsigned char* image = nullptr;
    // The status is dropped, so the image stays null for a null handle or a meter being released.
    onMeter(handle, [&](Meter& meter) {
        image = meter.eeprom();
        return 0;
    });
    return image;
}

OXPM_API OXDeviceList* oxpm_list_devices(void) {
    try {
        return corvane::listDevices();
    } catch (...) {
        return nullptr;
    }
}

OXPM_API const char* oxpm_next_device(OXDeviceList** handle) {
    try {
        // The line logged when a list is released goes to standard output.
        return corvane::nextDevice(handle, std::cout);
    } catch (...) {
        return nullptr;
    }
}

OXPM_API const char* oxpm_version(void) {
    return "2.1.3";
}

}  // extern "C"
