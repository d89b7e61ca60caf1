/*
 * Holds the callback and the count of host calls in progress. A Call enters and leaves under
 * callsMutex_. beginRelease first sets releasing_ so that no call can enter, then ends the waits,
 * then sleeps until the count is zero.
 */
#include "photometer/meter.h"

namespace corvane {

int Meter::register_callback(MeasurementCallback newCallback, void* newUserData) {
    boost::lock_guard<boost::mutex> lock(mutex);
    callback = newCallback;
    userData = newUserData;
    return 0;
}

void Meter::invokeCallback(Measurement* record, int flag) {
    // While a callback runs, register_callback waits on the same mutex, so a callback cannot be
    // replaced mid-call.
    boost::lock_guard<boost::mutex> lock(mutex);
    if (callback) callback(record, flag, userData);
}

bool Meter::enter() {
    std::lock_guard<std::mutex> lock(callsMutex_);
    if (releasing_) return false;
    ++calls_;
    return true;
}

void Meter::leave() {
    std::lock_guard<std::mutex> lock(callsMutex_);
    if (--calls_ == 0) callsLeft_.notify_all();
}

void Meter::beginRelease() {
    {
        std::lock_guard<std::mutex> lock(callsMutex_);
        releasing_ = true;
    }
    // Blocked calls must be woken before the wait, or their count would never reach zero.
    stopWaits();
    std::unique_lock<std::mutex> lock(callsMutex_);
    callsLeft_.wait(lock, [&] { return calls_ == 0; });
}

}  // namespace corvane
