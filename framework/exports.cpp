// The plug-in's exported functions: each forwards to the one device object.
// Nothing thrown inside a device ever reaches the host: it becomes -1 and a
// text.
#include <cstdio>
#include <exception>

#include "framework/oxautomation_driver.h"

#define OXA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

template <class Call>
int guarded(char* errorText, Call&& call) {
    try {
        if (!globalDriver) {
            if (errorText) std::snprintf(errorText, OXA_ERROR_TEXT_SIZE, "%s", "Driver not initialised");
            return -1;
        }
        return call(*globalDriver);
    } catch (const std::exception& e) {
        try {
            globalDriver->setError(errorText, e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            globalDriver->setError(errorText, "Unknown error");
        } catch (...) {
        }
    }
    return -1;
}

}  // namespace

OXA_EXPORT int ox_get_config(char* buffer, char* errorText) {
    return guarded(errorText, [&](OXAutomationDriver& d) { return d.getConfig(buffer, errorText); });
}

OXA_EXPORT int ox_set_config(const char* xml, char* errorText) {
    return guarded(errorText, [&](OXAutomationDriver& d) {
        if (!xml) {
            d.setError(errorText, "Wrong configuration XML format");
            return -1;
        }
        return d.setConfig(xml, errorText);
    });
}

OXA_EXPORT int ox_get_value(int pointId, PointValue* value, char* errorText) {
    return guarded(errorText, [&](OXAutomationDriver& d) { return d.getValue(pointId, value, errorText); });
}

OXA_EXPORT int ox_set_value(int pointId, PointValue* value, char* errorText) {
    return guarded(errorText, [&](OXAutomationDriver& d) { return d.setValue(pointId, value, errorText); });
}

#if OXA_HAS_EXTRA_OPERATIONS
OXA_EXPORT int ox_allocate(int a) {
    return guarded(nullptr, [&](OXAutomationDriver& d) { return d.allocate(a); });
}

OXA_EXPORT int ox_release(int a) {
    return guarded(nullptr, [&](OXAutomationDriver& d) { return d.release(a); });
}

OXA_EXPORT int ox_register_callback(int a, int b) {
    return guarded(nullptr, [&](OXAutomationDriver& d) { return d.registerCallback(a, b); });
}
#endif
