#pragma once
// Runs a program as an operator would: arguments, typed input, and what it
// printed on each stream, under a watchdog.
#include <functional>
#include <string>
#include <vector>

namespace oxtest {

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal or the watchdog
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Starts argv[0] with the arguments, writes `input` to its standard input and
// closes it, and collects standard output and error until it exits. Killed
// after `timeoutMs`. `workingDir` empty: the current one. `extraEnvironment`
// holds NAME=VALUE entries, each in place of this process's NAME.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::string& workingDir = "", int timeoutMs = 20000,
                         const std::vector<std::string>& extraEnvironment = {});

// Environment entries for runProcess that have the child fill the memory it
// frees (glibc's allocator, and AddressSanitizer's, which keeps it aside for
// a while), so that a read of an object the process end has already freed
// shows as garbage instead of passing on leftover bytes: a host's ending is
// tested in libraries built without the sanitizer too (Boost, a vendor
// library's stand-in). `extra` is added.
std::vector<std::string> filledFreesEnvironment(std::vector<std::string> extra = {});

// Runs `body` in a forked copy of this process, under a watchdog, and returns
// its exit code (-1 when it was killed: by a signal, or after `timeoutMs`).
// With `unprivileged`, a test running as root (who ignores permission bits)
// has the copy become the user and group nobody (65534) first; when that is
// refused the code is cannotDropPrivileges and `body` does not run. The copy
// leaves through _exit: no destructor or exit handler of the program runs
// twice. An exception out of `body` ends it with 1.
constexpr int cannotDropPrivileges = 77;
int runInChild(const std::function<int()>& body, bool unprivileged, int timeoutMs = 20000);

// While it lives, a write that would make a file longer than `bytes` fails
// (EFBIG) in this process, as on a disk that has filled up.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long long previous_ = 0;
    void (*previousHandler_)(int) = nullptr;
};

}  // namespace oxtest
