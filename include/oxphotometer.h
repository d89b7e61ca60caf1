/*
 * oxphotometer.h - the C interface of the photometer library liboxphotometer.
 *
 * A program opens a meter with oxpm_init (a USB device number, a port name
 * such as COM3 or /dev/ttyUSB0, or a name containing "MOCK" for the mock
 * meter) and passes the handle it returns to the other functions until
 * oxpm_release. Functions returning int give 0 on success and 1 on failure
 * (a communication error, a null handle, a released meter).
 */
#ifndef OXPHOTOMETER_H
#define OXPHOTOMETER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(OXPM_BUILDING_LIBRARY)
#define OXPM_API __attribute__((visibility("default")))
#else
#define OXPM_API
#endif

#define OXPM_SERIAL_SIZE 255
#define OXPM_EEPROM_SIZE 512

/* One measurement of the meter. The layout is part of the interface. The
 * mock meter writes every field but raw and unit, which keep what the
 * caller's record held. */
typedef struct Measurement {
    double illuminance;                  /* lx or cd/m2, rounded to the range's resolution */
    int range;                           /* range code of the meter */
    int average;                         /* averaging the meter used */
    int overflow;                        /* overflow flags */
    int auxiliary;                       /* auxiliary byte (0 in the ranges 0 and 10) */
    int timestamp;                       /* the meter's time stamp (mock: ms since midnight UTC) */
    char deviceSerial[OXPM_SERIAL_SIZE]; /* the meter name given to oxpm_init, NUL-terminated */
    unsigned short busy;                 /* non-zero: the meter is still settling */
    int raw[8];                          /* the meter's raw readings */
    char unit[8];                        /* "lx", or "cd/m2" for a luminance meter (name with "R482") */
} Measurement;

#ifdef __cplusplus
#define OXPM_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define OXPM_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#if defined(__x86_64__)
OXPM_STATIC_ASSERT(offsetof(Measurement, illuminance) == 0, "Measurement layout");
OXPM_STATIC_ASSERT(offsetof(Measurement, range) == 8, "Measurement layout");
OXPM_STATIC_ASSERT(offsetof(Measurement, average) == 12, "Measurement layout");
OXPM_STATIC_ASSERT(offsetof(Measurement, overflow) == 16, "Measurement layout");
OXPM_STATIC_ASSERT(offsetof(Measurement, auxiliary) == 20, "Measurement layout");
OXPM_STATIC_ASSERT(offsetof(Measurement, timestamp) == 24, "Measurement layout");
OXPM_STATIC_ASSERT(offsetof(Measurement, deviceSerial) == 28, "Measurement layout");
OXPM_STATIC_ASSERT(offsetof(Measurement, busy) == 284, "Measurement layout");
OXPM_STATIC_ASSERT(offsetof(Measurement, raw) == 288, "Measurement layout");
OXPM_STATIC_ASSERT(offsetof(Measurement, unit) == 320, "Measurement layout");
OXPM_STATIC_ASSERT(sizeof(Measurement) == 328, "Measurement layout");
#endif

/* Called on the meter's own thread for every measurement (flag 0) and every
 * communication error (flag 1, the record all zero); the mock meter has no
 * thread and never calls it. The record is valid only during the call. The
 * callback must not call oxpm_register_callback, nor wait for the same meter
 * (oxpm_measure, oxpm_measure_text, oxpm_read_eeprom, oxpm_release). */
typedef void (*MeasurementCallback)(Measurement* record, int flag, void* userData);

/* A list of the device numbers of the connected meters. */
typedef struct OXDeviceList OXDeviceList;

/* Opens a meter; NULL only when no meter could be made. A meter whose port
 * is missing still gets a handle: its thread keeps trying to connect. */
OXPM_API void* oxpm_init(const char* name);
/* Ends the meter's thread, closes its port and frees it; calls of other
 * threads still blocked on the meter return 1. Returns 0. */
OXPM_API int oxpm_release(void* handle);
/* Sends the averaging and measurement mode to the meter. */
OXPM_API int oxpm_config(void* handle, unsigned avg, int mode);
/* Waits for the next measurement the meter is not busy with. */
OXPM_API int oxpm_measure(void* handle, Measurement* record);
/* One measurement as a line of JSON-like text. text NULL: *size becomes the
 * size the text needs, terminating NUL included (this consumes a
 * measurement). Otherwise at most *size bytes are copied, NUL-padded; a text
 * of *size bytes or more has no NUL. */
OXPM_API int oxpm_measure_text(void* handle, char* text, int* size);
/* A null callback stops the calls. */
OXPM_API int oxpm_register_callback(void* handle, MeasurementCallback callback, void* userData);
/* Reads the meter's EEPROM into the image (blocking). */
OXPM_API int oxpm_read_eeprom(void* handle);
/* Writes the whole image to the meter (blocking, about 13 s). */
OXPM_API int oxpm_write_eeprom(void* handle);
/* The meter's 512-byte EEPROM image, valid until oxpm_release. */
OXPM_API unsigned char* oxpm_eeprom(void* handle);
/* Lists the device numbers of the FTDI-backed ports; walk it with
 * oxpm_next_device, which releases it after the last entry. */
OXPM_API OXDeviceList* oxpm_list_devices(void);
/* The next device number, or NULL at the end (the list is then released and
 * *handle set to NULL). A NULL handle walks the list created last. */
OXPM_API const char* oxpm_next_device(OXDeviceList** handle);
/* The library's version text. */
OXPM_API const char* oxpm_version(void);

/* Pointer types for binding the functions with dlsym. */
typedef void* (*oxpm_init_fn)(const char*);
typedef int (*oxpm_release_fn)(void*);
typedef int (*oxpm_config_fn)(void*, unsigned, int);
typedef int (*oxpm_measure_fn)(void*, Measurement*);
typedef int (*oxpm_measure_text_fn)(void*, char*, int*);
typedef int (*oxpm_register_callback_fn)(void*, MeasurementCallback, void*);
typedef int (*oxpm_read_eeprom_fn)(void*);
typedef int (*oxpm_write_eeprom_fn)(void*);
typedef unsigned char* (*oxpm_eeprom_fn)(void*);
typedef OXDeviceList* (*oxpm_list_devices_fn)(void);
typedef const char* (*oxpm_next_device_fn)(OXDeviceList**);
typedef const char* (*oxpm_version_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* OXPHOTOMETER_H */
