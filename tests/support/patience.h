#pragma once
// How long a test waits for what must come (a request, a frame, a call that
// must return): a busy machine only makes it later, so the limit is patient,
// and it costs nothing when the event comes. Where silence is meant, a test
// keeps a short window of its own.
#include <chrono>

namespace oxtest {

inline constexpr int patientWaitMs = 20000;  // for interfaces that count in int milliseconds (Qt's)
inline constexpr std::chrono::milliseconds patientWait{patientWaitMs};

}  // namespace oxtest
