/*
 * oxautomation.h - the C interface of an oxautomation driver plug-in.
 *
 * A host loads a plug-in (dlopen) and binds these functions by name. Every
 * function returns 0 on success and -1 on failure with a text in errorText,
 * a caller-owned buffer of OXA_ERROR_TEXT_SIZE bytes. ox_set_value may return
 * -2 when a regulated output did not settle. ox_get_config with a null buffer
 * returns the size the configuration document needs, terminating NUL included;
 * the next call with a buffer of that size copies the document.
 */
#ifndef OXAUTOMATION_H
#define OXAUTOMATION_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OXA_ERROR_TEXT_SIZE 256

/* The value record of the plug-ins with text and array points. A host that
 * passes this record works with every plug-in: the plug-ins with the short
 * record never read past textSize. */
typedef struct PointValueLong {
    double value;     /* the point value; bool points use 0.0 and 1.0 */
    char* text;       /* caller's buffer for text points */
    int textSize;     /* size of text in bytes */
    double* array;    /* caller's buffer for array points */
    int arraySize;    /* size of array in bytes */
} PointValueLong;

/* The value record of the plug-ins without array points. */
typedef struct PointValueShort {
    double value;
    char* text;
    int textSize;
} PointValueShort;

#if defined(OXA_SHORT_POINTVALUE) && OXA_SHORT_POINTVALUE
typedef PointValueShort PointValue;
#else
typedef PointValueLong PointValue;
#endif

#ifdef __cplusplus
#define OXA_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define OXA_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#if defined(__x86_64__)
OXA_STATIC_ASSERT(offsetof(PointValueLong, value) == 0, "PointValue layout");
OXA_STATIC_ASSERT(offsetof(PointValueLong, text) == 8, "PointValue layout");
OXA_STATIC_ASSERT(offsetof(PointValueLong, textSize) == 16, "PointValue layout");
OXA_STATIC_ASSERT(offsetof(PointValueLong, array) == 24, "PointValue layout");
OXA_STATIC_ASSERT(offsetof(PointValueLong, arraySize) == 32, "PointValue layout");
OXA_STATIC_ASSERT(sizeof(PointValueLong) == 40, "PointValue layout");
OXA_STATIC_ASSERT(offsetof(PointValueShort, textSize) == 16, "PointValue layout");
OXA_STATIC_ASSERT(sizeof(PointValueShort) == 24, "PointValue layout");
#endif

typedef int (*ox_get_config_fn)(char* buffer, char* errorText);
typedef int (*ox_set_config_fn)(const char* xml, char* errorText);
typedef int (*ox_get_value_fn)(int pointId, PointValue* value, char* errorText);
typedef int (*ox_set_value_fn)(int pointId, PointValue* value, char* errorText);
typedef int (*ox_allocate_fn)(int);
typedef int (*ox_release_fn)(int);
typedef int (*ox_register_callback_fn)(int, int);

/* Exported by every plug-in. */
int ox_get_config(char* buffer, char* errorText);
int ox_set_config(const char* xml, char* errorText);
int ox_get_value(int pointId, PointValue* value, char* errorText);
int ox_set_value(int pointId, PointValue* value, char* errorText);

/* Exported only by the plug-ins with the full interface; they return 0. */
int ox_allocate(int);
int ox_release(int);
int ox_register_callback(int, int);

#ifdef __cplusplus
}
#endif

#endif
