#pragma once
// The last catch of a device operation: whatever is thrown below (a point
// that does not exist, a failure of the serial I/O machinery) becomes -1 and
// its text in the caller's error buffer, so that callers inside the plug-in
// (isConnected, the document writer) see a status as the host does.
#include <exception>
#include <utility>

namespace drivers {

template <class Driver, class Operation>
int guardedOperation(Driver& driver, char* errorText, Operation&& operation) {
    try {
        return std::forward<Operation>(operation)();
    } catch (const std::exception& e) {
        try {
            driver.setError(errorText, e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            driver.setError(errorText, "Unknown error");
        } catch (...) {
        }
    }
    return -1;
}

}  // namespace drivers
