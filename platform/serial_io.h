#pragma once
// Reading and writing an open serial port (platform/serial_port.h) from
// threads: a read that another thread can end without closing the
// descriptor under it, and a write that sends every byte or fails.
#include <chrono>
#include <cstddef>
#include <system_error>

namespace platform {

// A signal one thread raises to end another's blocking read. Once raised it
// stays raised (every later read returns at once); reset() lowers it.
class WakeUp {
public:
    WakeUp();
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    void raise();
    void reset();
    bool raised() const;
    int descriptor() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
};

enum class ReadOutcome { data, woken, failed };

// Waits until bytes arrive on `fd` or `wake` is raised, then reads at most
// `size` bytes. data: `count` bytes were read (at least 1). woken: `wake` was
// raised, nothing read. failed: an error, or the line hung up (the device
// went away), with `error` set; a hang-up is never a read of 0 bytes.
ReadOutcome readSerial(int fd, void* buffer, std::size_t size, const WakeUp& wake, std::size_t& count,
                       std::error_code& error);

// Writes all `size` bytes to the non-blocking `fd`, waiting for room while
// the line is full; fails when no byte goes out for `stall`.
bool writeSerial(int fd, const void* data, std::size_t size, std::error_code& error,
                 std::chrono::milliseconds stall = std::chrono::milliseconds(1000));

}  // namespace platform
