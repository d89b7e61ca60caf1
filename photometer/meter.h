#pragma once
// A meter behind an oxphotometer handle: the photometer on a serial link or
// the mock meter.
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <condition_variable>
#include <mutex>

#include "include/oxphotometer.h"

namespace corvane {

class Meter {
public:
    Meter() = default;
    virtual ~Meter() = default;
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    virtual int config(unsigned avg, int mode) = 0;
    virtual int measure(Measurement* record) = 0;
    // Stores both under the meter's mutex; a null callback stops the calls.
    virtual int register_callback(MeasurementCallback callback, void* userData);
    virtual int read_eeprom() = 0;
    virtual int write_eeprom() = 0;
    virtual unsigned char* eeprom() = 0;

    // Calls the callback, if any, with the mutex held during the call.
    void invokeCallback(Measurement* record, int flag);

    // A call of a host's thread in progress on the meter. False (enter
    // refused) once the release has begun.
    class Call {
    public:
        explicit Call(Meter& meter) : meter_(meter), entered_(meter.enter()) {}
        ~Call() {
            if (entered_) meter_.leave();
        }
        explicit operator bool() const { return entered_; }

    private:
        Meter& meter_;
        bool entered_;
    };

    // Refuses further calls, ends those blocked on the meter (they return 1)
    // and waits until every call has left; the meter may then be deleted.
    void beginRelease();

protected:
    // Ends whatever blocks a caller's thread on the meter.
    virtual void stopWaits() {}

    boost::mutex mutex;
    MeasurementCallback callback = nullptr;
    void* userData = nullptr;

private:
    bool enter();
    void leave();

    std::mutex callsMutex_;
    std::condition_variable callsLeft_;
    int calls_ = 0;
    bool releasing_ = false;
};

}  // namespace corvane
