/*
 * Maps port names to device files and opens, configures, reads and writes Linux serial lines
 * through termios2 ioctls, which accept any numeric baud rate through BOTHER. openSerialPort takes
 * an advisory lock and the exclusive flag, then sets raw 8N1 mode on a non-blocking descriptor;
 * releaseSerialPort and closeSerialPort drop both again. Each line setting reads the current
 * termios2, changes only its own fields and writes it back, so the settings may follow the open in
 * any order. The read and write loops work on that non-blocking descriptor, polling until a
 * deadline.
 */
#include "serial_port.h"

// termios2 and BOTHER come from the kernel's own headers, which cannot be
// mixed with <termios.h>; everything here therefore uses the ioctls directly.
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>

namespace platform {

namespace {

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

// n of a "COMn" name (any case, n >= 1 written without leading zeros), else 0.
int comNumber(const std::string& name) {
    // "COM" plus at most ten digits; a longer number cannot fit an int anyway.
    if (name.size() < 4 || name.size() > 13) return 0;
    if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M' || name[3] == '0')
        return 0;
    // The check after each digit rejects what would overflow an int: "COM2147483648" gives 0,
    // "com12" gives 12, and "COM07" gives 0 through the leading-zero test.
    long long n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        n = n * 10 + (name[i] - '0');
        if (n > INT_MAX) return 0;
    }
    return static_cast<int>(n);
}

bool getLine(int fd, termios2& tio, std::error_code& error) {
    if (ioctl(fd, TCGETS2, &tio) != 0) {
        error = lastError();
        return false;
    }
    return true;
}

bool setLine(int fd, const termios2& tio, std::error_code& error) {
    if (ioctl(fd, TCSETS2, &tio) != 0) {
        error = lastError();
        return false;
    }
    return true;
}

void putBaudRate(termios2& tio, unsigned baudRate) {
    // CIBAUD cleared: the input runs at the output rate.
    tio.c_cflag &= ~(CBAUD | CIBAUD);
    // With BOTHER the driver takes c_ispeed and c_ospeed as plain numbers, so a rate such as
    // 250000 needs no B constant.
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = baudRate;
    tio.c_ospeed = baudRate;
}

void putFlowControl(termios2& tio, FlowControl flowControl) {
    tio.c_cflag &= ~CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (flowControl == FlowControl::hardware) tio.c_cflag |= CRTSCTS;
    if (flowControl == FlowControl::software) tio.c_iflag |= IXON | IXOFF;
}

}  // namespace

std::string serialDevicePath(const std::string& name) {
    // A name holding a slash is taken as a path already and left untouched.
    if (name.find('/') != std::string::npos) return name;
    int n = comNumber(name);
    // Any other name that is not COMn (say ttyUSB0) is opened as given, relative to the working
    // directory.
    if (n == 0) return name;
    // Rebuilt from the number, so "com5" looks for the entry COM5.
    std::string entry = "COM" + std::to_string(n);
    if (const char* dir = getenv("OXA_PORT_DIR"); dir && *dir) {
        struct stat st {};
        if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) {
            std::string candidate = std::string(dir) + "/" + entry;
            // lstat: a dangling link still names the port the user meant, and
            // opening it then fails visibly instead of picking another port.
            if (lstat(candidate.c_str(), &st) == 0) return candidate;
        }
    }
    // Without an entry in OXA_PORT_DIR, COMn is the nth standard port: COM1 is /dev/ttyS0, COM12
    // is /dev/ttyS11.
    return "/dev/ttyS" + std::to_string(n - 1);
}

std::string serialDevicePath(int comNumber) {
    return serialDevicePath("COM" + std::to_string(comNumber));
}

int openSerialPort(const std::string& name, std::error_code& error) {
    return openSerialPort(name, SerialAccess::readWrite, error);
}

int openSerialPort(const std::string& name, SerialAccess access, std::error_code& error) {
    const std::string path = serialDevicePath(name);
    const int mode = access == SerialAccess::read ? O_RDONLY : access == SerialAccess::write ? O_WRONLY : O_RDWR;
    // Non-blocking, so the open does not wait for a carrier and the read and write loops below see
    // EAGAIN instead of blocking; O_NOCTTY keeps the port from becoming the controlling terminal.
    int fd = ::open(path.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = lastError();
        return -1;
    }
    // The advisory lock first, the exclusive flag after it: a port someone
    // else holds is refused before we change anything of it, and whatever
    // fails later is undone before the descriptor goes.
    bool locked = false, exclusive = false;
    // errno is read first, before the undoing calls can change it.
    auto fail = [&]() {
        error = lastError();
        if (exclusive) ioctl(fd, TIOCNXCL);
        if (locked) flock(fd, LOCK_UN);
        ::close(fd);
        return -1;
    };
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0) return fail();  // not a terminal
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A lock another descriptor holds is reported as a busy device.
        if (errno == EWOULDBLOCK) errno = EBUSY;
        return fail();
    }
    locked = true;
    int alreadyExclusive = 0;  // by someone privileged enough to ignore it
    // Where the query fails, the flag counts as not set before, so a later failure clears it.
    if (ioctl(fd, TIOCGEXCL, &alreadyExclusive) != 0) alreadyExclusive = 0;
    if (ioctl(fd, TIOCEXCL) != 0) return fail();
    // A failure clears only a flag this call set, never one another holder had already set.
    exclusive = !alreadyExclusive;
    // Raw mode: no break, parity-mark or CR/NL handling, no XON/XOFF, no output processing, echo
    // or signals; then 8 data bits, no parity, one stop bit, the receiver on and the modem lines
    // ignored.
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // One byte completes a read and no inter-byte timer runs.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (ioctl(fd, TCSETS2, &tio) != 0) return fail();
    return fd;
}

void releaseSerialPort(int fd) {
    if (fd < 0) return;
    // Clears the exclusive flag and the lock but leaves the descriptor open.
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
}

void closeSerialPort(int fd) {
    if (fd < 0) return;
    releaseSerialPort(fd);
    ::close(fd);
}

bool setSerialBaudRate(int fd, unsigned baudRate, std::error_code& error) {
    if (baudRate == 0) {  // B0 would hang the line up
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    termios2 tio{};
    if (!getLine(fd, tio, error)) return false;
    putBaudRate(tio, baudRate);
    return setLine(fd, tio, error);
}

bool configureSerialLine(int fd, const SerialLine& line, std::error_code& error) {
    // Data bits 5 to 8 keep sizes[line.dataBits - 5] within its four entries: 7 gives index 2,
    // CS7.
    if (line.baudRate == 0 || line.dataBits < 5 || line.dataBits > 8) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    termios2 tio{};
    if (!getLine(fd, tio, error)) return false;
    putBaudRate(tio, line.baudRate);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag &= ~CSIZE;
    tio.c_cflag |= sizes[line.dataBits - 5];
    tio.c_cflag &= ~(PARENB | PARODD);
    if (line.parity == Parity::odd) tio.c_cflag |= PARENB | PARODD;
    if (line.parity == Parity::even) tio.c_cflag |= PARENB;
    if (line.stopBits == StopBits::two)
        tio.c_cflag |= CSTOPB;
    else
        tio.c_cflag &= ~CSTOPB;
    putFlowControl(tio, line.flowControl);
    return setLine(fd, tio, error);
}

bool readSerialLine(int fd, SerialLine& line, std::error_code& error) {
    termios2 tio{};
    if (!getLine(fd, tio, error)) return false;
    // Only the output speed is read back; putBaudRate sets both to the same rate.
    line.baudRate = tio.c_ospeed;
    switch (tio.c_cflag & CSIZE) {
        case CS5:
            line.dataBits = 5;
            break;
        case CS6:
            line.dataBits = 6;
            break;
        case CS7:
            line.dataBits = 7;
            break;
        default:
            line.dataBits = 8;
            break;
    }
    line.parity = !(tio.c_cflag & PARENB) ? Parity::none : (tio.c_cflag & PARODD) ? Parity::odd : Parity::even;
    line.stopBits = (tio.c_cflag & CSTOPB) ? StopBits::two : StopBits::one;
    // CRTSCTS is tested first, so a line with both is reported as hardware; IXON alone marks
    // software.
    line.flowControl = (tio.c_cflag & CRTSCTS) ? FlowControl::hardware
                       : (tio.c_iflag & IXON)  ? FlowControl::software
                                               : FlowControl::none;
    return true;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 1 while any is left.
int remainingMs(SteadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // A remainder that rounds down to 0 while time is left becomes 1 (0.4 ms left gives 1), so the
    // poll still waits rather than the loop ending early.
    if (left <= 0) return deadline > SteadyClock::now() ? 1 : 0;
    return static_cast<int>(std::min<long long>(left, INT_MAX));
}

}  // namespace

long readSerialPort(int fd, void* data, size_t size, int timeoutMs, std::error_code& error) {
    auto* out = static_cast<char*>(data);
    size_t got = 0;
    // A timeout of 0 or less puts the deadline at now.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    while (got < size) {
        const ssize_t n = ::read(fd, out + got, size - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            // End of file on a terminal: the line was hung up.
            error = std::make_error_code(std::errc::io_error);
            return -1;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            error = lastError();
            return -1;
        }
        // Without a timeout, the read returns only what was already buffered, possibly 0 bytes.
        if (timeoutMs <= 0) break;
        const int left = remainingMs(deadline);
        if (left == 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, left);
        if (ready < 0 && errno != EINTR) {
            error = lastError();
            return -1;
        }
        // A hang-up or an error shows in the next read.
    }
    // Fewer than `size` bytes when the deadline passed first; the caller compares.
    return static_cast<long>(got);
}

long writeSerialPort(int fd, const void* data, size_t size, int timeoutMs, std::error_code& error) {
    const auto* in = static_cast<const char*>(data);
    size_t done = 0;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    while (done < size) {
        const ssize_t n = ::write(fd, in + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            error = lastError();
            return -1;
        }
        // Unlike readSerialPort, a timeout of 0 or less here waits for room without limit.
        int wait = -1;
        if (timeoutMs > 0) {
            wait = remainingMs(deadline);
            if (wait == 0) break;
        }
        pollfd p{fd, POLLOUT, 0};
        // After a timed-out or interrupted poll the loop writes again; once the deadline has
        // passed, remainingMs gives 0 and the loop ends with the partial count.
        if (poll(&p, 1, wait) < 0 && errno != EINTR) {
            error = lastError();
            return -1;
        }
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            error = std::make_error_code(std::errc::io_error);
            return -1;
        }
    }
    return static_cast<long>(done);
}

long serialBytesWaiting(int fd, std::error_code& error) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0) {
        error = lastError();
        return -1;
    }
    return waiting;
}

bool purgeSerialPort(int fd, std::error_code& error) {
    // TCIOFLUSH drops both unread input and unsent output.
    if (ioctl(fd, TCFLSH, TCIOFLUSH) != 0) {
        error = lastError();
        return false;
    }
    return true;
}

int serialModemStatus(int fd, std::error_code& error) {
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0) {
        error = lastError();
        return -1;
    }
    // The caller's layout, independent of the kernel's TIOCM values: 1 CTS, 2 DSR, 4 RI, 8 CD.
    int bits = 0;
    if (lines & TIOCM_CTS) bits |= 1;
    if (lines & TIOCM_DSR) bits |= 2;
    if (lines & TIOCM_RI) bits |= 4;
    if (lines & TIOCM_CD) bits |= 8;
    return bits;
}

bool setSerialFlowControl(int fd, FlowControl flowControl, bool dtrRtsOn, std::error_code& error) {
    termios2 tio{};
    if (!getLine(fd, tio, error)) return false;
    // The hardware handshake leaves XON/XOFF on input as it was.
    const tcflag_t xoffInput = tio.c_iflag & IXOFF;
    putFlowControl(tio, flowControl);
    // putFlowControl cleared IXOFF; this puts back the value read before.
    if (flowControl == FlowControl::hardware) tio.c_iflag = (tio.c_iflag & ~IXOFF) | xoffInput;
    if (!setLine(fd, tio, error)) return false;
    if (flowControl != FlowControl::hardware) {
        // Software flow control runs with DTR and RTS off. A port without
        // modem lines (a pseudo-terminal) refuses this; its flow control is
        // still set.
        int lines = TIOCM_DTR | TIOCM_RTS;
        // DTR and RTS are raised only for no flow control with dtrRtsOn, lowered otherwise;
        // hardware flow control leaves them as they were.
        const bool raise = flowControl == FlowControl::none && dtrRtsOn;
        ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &lines);
    }
    return true;
}

void discardSerialInput(int fd) {
    if (fd < 0) return;
    ioctl(fd, TCFLSH, TCIFLUSH);
    // Whatever the flush did not reach (it is a no-op on some drivers) is read
    // and dropped, without ever blocking.
    char sink[512];
    // At most 64 reads of 512 bytes (32 KiB), so a line that keeps sending cannot hold this loop.
    for (int i = 0; i < 64; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        if (::read(fd, sink, sizeof sink) <= 0) break;
    }
}

}  // namespace platform
