#pragma once
// A serial device class linked directly, with its time limit open to the
// test between calls (the plug-ins' exports never reach it). The settling
// drivers take their window from the same limit, unless a test sets the
// window apart.
//
// Tests keep a patient limit wherever the instrument is meant to answer, so
// that a busy machine's slow reply is not taken for silence (and retried, or
// taken for a settling window that ran out), and shorten it only for what is
// meant to time out:
//
//   oxtest::TimeLimited<OXITechPM> device{patientBuild};
//   connect();
//   meter.setSilent(true);
//   device.setTimeLimit(50);
#include <chrono>

namespace oxtest {

// The time limit for exchanges the instrument answers: a reply slower than
// this means something is really wrong.
inline constexpr int patientTimeoutMs = 5000;

template <class Device>
class TimeLimited : public Device {
public:
    using Device::Device;
    // Each write and read from the next call on.
    void setTimeLimit(int ms) { this->timeoutMs = ms; }
    // The settling window apart from the time limit, from the next call on
    // (the settling devices): a test that waits out the window keeps the
    // limit patient for the readings the instrument does answer.
    void setSettleWindow(std::chrono::milliseconds window) { this->settleWindow = window; }
};

}  // namespace oxtest
