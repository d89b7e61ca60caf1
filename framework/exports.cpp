// The plug-in's exported functions: each forwards to the one device object.
// Nothing thrown inside a device ever reaches the host: it becomes -1 and a
// text. A call that comes once the plug-in's end has begun finds no device:
// -1 and "Driver not initialised".
#include "framework/call_gate.h"
#include "framework/guarded.h"
#include "framework/oxautomation_driver.h"

#define OXA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// `operation` with the device this call was admitted to, for the whole call.
template <class Operation>
int forward(char* errorText, Operation&& operation) noexcept {
    const oxa::Admission call;
    OXAutomationDriver* const driver = call.driver();
    return oxa::guarded(driver, errorText, [&] { return operation(*driver); });
}

}  // namespace

OXA_EXPORT int ox_get_config(char* buffer, char* errorText) {
    return forward(errorText, [&](OXAutomationDriver& driver) { return driver.getConfig(buffer, errorText); });
}

OXA_EXPORT int ox_set_config(const char* xml, char* errorText) {
    return forward(errorText, [&](OXAutomationDriver& driver) {
        if (!xml) {
            driver.setError(errorText, "Wrong configuration XML format");
            return -1;
        }
        return driver.setConfig(xml, errorText);
    });
}

OXA_EXPORT int ox_get_value(int pointId, PointValue* value, char* errorText) {
    return forward(errorText, [&](OXAutomationDriver& driver) { return driver.getValue(pointId, value, errorText); });
}

OXA_EXPORT int ox_set_value(int pointId, PointValue* value, char* errorText) {
    return forward(errorText, [&](OXAutomationDriver& driver) { return driver.setValue(pointId, value, errorText); });
}

#if OXA_HAS_EXTRA_OPERATIONS
OXA_EXPORT int ox_allocate(int a) {
    return forward(nullptr, [&](OXAutomationDriver& driver) { return driver.allocate(a); });
}

OXA_EXPORT int ox_release(int a) {
    return forward(nullptr, [&](OXAutomationDriver& driver) { return driver.release(a); });
}

OXA_EXPORT int ox_register_callback(int a, int b) {
    return forward(nullptr, [&](OXAutomationDriver& driver) { return driver.registerCallback(a, b); });
}
#endif
