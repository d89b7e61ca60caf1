#pragma once
// The door every exported call comes through. A host may end (exit from any
// thread, return from main, unload) while its other threads are inside the
// plug-in: the end first closes the door, so that a new call finds no
// driver, and then waits for the calls inside to return, so that nothing
// they use is destroyed under them. Each call is bounded by its own time
// limits; a call on the thread that ends the process (one that itself calls
// exit, or a signal handler's) is not waited for.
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

// Closes the door and waits until no other thread has a call inside. Made
// the first step of the plug-in's end by registerDriver.
void closeExports();

}  // namespace oxa
