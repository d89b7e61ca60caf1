#pragma once
// A serial device class linked directly, with its time limit open to the
// test between calls (the plug-ins' exports never reach it). The settling
// drivers take their window from the same limit.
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
};

}  // namespace oxtest
