/* A plug-in that hands the console whatever document the test puts into the
 * environment: RAW_DOC is the document, RAW_SIZE (optional) the size its size
 * query reports. With RAW_MISSING set at build time it lacks ox_get_value. */
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int ox_get_config(char* buffer, char* errorText) {
    (void)errorText;
    const char* doc = getenv("RAW_DOC");
    if (!doc) doc = "";
    if (!buffer) {
        const char* size = getenv("RAW_SIZE");
        return size ? atoi(size) : (int)strlen(doc) + 1;
    }
    memcpy(buffer, doc, strlen(doc) + 1);
    return 0;
}

EXPORT int ox_set_config(const char* xml, char* errorText) {
    (void)xml;
    (void)errorText;
    return 0;
}

#ifndef RAW_MISSING
EXPORT int ox_get_value(int pointId, void* value, char* errorText) {
    (void)pointId;
    (void)errorText;
    *(double*)value = 7.0;
    return 0;
}
#endif

EXPORT int ox_set_value(int pointId, void* value, char* errorText) {
    (void)pointId;
    (void)value;
    (void)errorText;
    return 0;
}
