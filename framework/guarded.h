#pragma once
// The last catch of everything a host reaches: each exported function, and
// each operation of a device class (so that callers inside the plug-in, such
// as isConnected and the document writer, see a status as the host does).
// Whatever is thrown below becomes -1 and a text in the caller's error
// buffer; a null buffer is never written.
#include <cstdio>
#include <exception>
#include <utility>

#include "include/oxautomation.h"

namespace oxa {

// Returns operation(). Anything it throws gives -1, with the exception's
// what() (or "Unknown error" for anything that is no std::exception) passed
// to driver->setError. Without a driver: -1 and "Driver not initialised".
template <class Driver, class Operation>
int guarded(Driver* driver, char* errorText, Operation&& operation) noexcept {
    try {
        if (!driver) {
            if (errorText) std::snprintf(errorText, OXA_ERROR_TEXT_SIZE, "%s", "Driver not initialised");
            return -1;
        }
        return std::forward<Operation>(operation)();
    } catch (const std::exception& e) {
        try {
            driver->setError(errorText, e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            driver->setError(errorText, "Unknown error");
        } catch (...) {
        }
    }
    return -1;
}

}  // namespace oxa
