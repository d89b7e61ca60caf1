#pragma once
// The door every exported call comes through. A host may end (exit from any
// thread, return from main, unload) while its other threads are inside the
// plug-in: the end first closes the door, so that a new call finds no
// driver, and then waits for the calls inside to return, so that nothing
// they use is destroyed under them. The calls inside end soon: their long
// waits and their I/O give up once the end has begun
// (platform::endUnderWay). A call on the thread that ends the process (a
// signal handler's exit that interrupted it) is not waited for.
#include <chrono>
#include <optional>

class OXAutomationDriver;

namespace oxa {

class Admission {
public:
    // Comes in, unless the plug-in's end has begun.
    Admission() noexcept;
    ~Admission();
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    // The plug-in's device, for this call to use throughout; null when the
    // call was not admitted, or there is no device.
    OXAutomationDriver* driver() const { return driver_; }

private:
    int slot_ = -1;
    bool admitted_ = false;
    OXAutomationDriver* driver_ = nullptr;
};

// Closes the door and waits until no other thread has a call inside, at
// most `limit` (without one, as long as they take). True when no call is
// left inside, not even one of this thread (which will never return: it was
// interrupted by the handler that ends the process, and may hold the
// device's locks). Made the first step of the plug-in's end by
// registerDriver.
bool closeExports(std::optional<std::chrono::milliseconds> limit);

}  // namespace oxa
