// The plug-in's exported functions: each forwards to the one device object.
// Nothing thrown inside a device ever reaches the host: it becomes -1 and a
// text.
#include "framework/guarded.h"
#include "framework/oxautomation_driver.h"

#define OXA_EXPORT extern "C" __attribute__((visibility("default")))

OXA_EXPORT int ox_get_config(char* buffer, char* errorText) {
    return oxa::guarded(globalDriver, errorText, [&] { return globalDriver->getConfig(buffer, errorText); });
}

OXA_EXPORT int ox_set_config(const char* xml, char* errorText) {
    return oxa::guarded(globalDriver, errorText, [&] {
        if (!xml) {
            globalDriver->setError(errorText, "Wrong configuration XML format");
            return -1;
        }
        return globalDriver->setConfig(xml, errorText);
    });
}

OXA_EXPORT int ox_get_value(int pointId, PointValue* value, char* errorText) {
    return oxa::guarded(globalDriver, errorText, [&] { return globalDriver->getValue(pointId, value, errorText); });
}

OXA_EXPORT int ox_set_value(int pointId, PointValue* value, char* errorText) {
    return oxa::guarded(globalDriver, errorText, [&] { return globalDriver->setValue(pointId, value, errorText); });
}

#if OXA_HAS_EXTRA_OPERATIONS
OXA_EXPORT int ox_allocate(int a) {
    return oxa::guarded(globalDriver, nullptr, [&] { return globalDriver->allocate(a); });
}

OXA_EXPORT int ox_release(int a) {
    return oxa::guarded(globalDriver, nullptr, [&] { return globalDriver->release(a); });
}

OXA_EXPORT int ox_register_callback(int a, int b) {
    return oxa::guarded(globalDriver, nullptr, [&] { return globalDriver->registerCallback(a, b); });
}
#endif
