/*
 * Implements the interruptible read and the complete write of serial_io.h on plain POSIX calls. A
 * WakeUp is a non-blocking pipe: raise() puts a byte into its write end, reset() drains its read
 * end, and readSerial polls that read end together with the port, so a raise from another thread
 * ends a blocked read. writeSerial keeps calling write and, whenever the port has no room, polls
 * for POLLOUT with the stall limit as the timeout.
 */
#include "platform/serial_io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

namespace {

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

}  // namespace

WakeUp::WakeUp() {
    // Both ends are non-blocking, so raise() never waits on a full pipe and reset()'s draining
    // loop ends at EAGAIN instead of blocking.
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(lastError(), "pipe2");
}

WakeUp::~WakeUp() {
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void WakeUp::raise() {
    char c = 1;
    (void)!::write(fds_[1], &c, 1);  // a full pipe is raised already
}

void WakeUp::reset() {
    char sink[64];
    while (::read(fds_[0], sink, sizeof sink) > 0) {
    }
}

bool WakeUp::raised() const {
    pollfd p{fds_[0], POLLIN, 0};
    // A zero timeout only peeks: the byte stays in the pipe, so asking does not lower the signal.
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

ReadOutcome readSerial(int fd, void* buffer, std::size_t size, const WakeUp& wake, std::size_t& count,
                       std::error_code& error) {
    count = 0;
    for (;;) {
        pollfd fds[2] = {{wake.descriptor(), POLLIN, 0}, {fd, POLLIN, 0}};
        const int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = lastError();
            return ReadOutcome::failed;
        }
        // The wake-up is checked before the port, so a raised WakeUp wins even when data is
        // waiting as well.
        if (fds[0].revents) return ReadOutcome::woken;
        if (fds[1].revents & POLLNVAL) {
            error = std::make_error_code(std::errc::bad_file_descriptor);
            return ReadOutcome::failed;
        }
        if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = ::read(fd, buffer, size);
        if (got > 0) {
            count = static_cast<std::size_t>(got);
            return ReadOutcome::data;
        }
        // The port was ready but had nothing by the time of the read, so the loop polls again.
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // 0 bytes after a ready poll, or EIO: the other side hung up.
        error = got < 0 ? lastError() : std::make_error_code(std::errc::io_error);
        return ReadOutcome::failed;
    }
}

bool writeSerial(int fd, const void* data, std::size_t size, std::error_code& error, std::chrono::milliseconds stall) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            error = lastError();
            return false;
        }
        pollfd out{fd, POLLOUT, 0};
        // Each poll gets the whole stall anew, so the limit bounds each stretch without progress,
        // not the whole write.
        const int ready = poll(&out, 1, static_cast<int>(stall.count()));
        if (ready == 0) {
            error = std::make_error_code(std::errc::timed_out);
            return false;
        }
        if (ready < 0 && errno != EINTR) {
            error = lastError();
            return false;
        }
        if (out.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            error = std::make_error_code(std::errc::io_error);
            return false;
        }
    }
    return true;
}

}  // namespace platform
