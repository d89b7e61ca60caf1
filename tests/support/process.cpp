/*
 * Starts and watches child processes for tests. runProcess builds the argument and environment
 * lists, then forks and execs. It feeds standard input and drains standard output and error
 * through poll until both output pipes close or the deadline passes. runInChild forks this process
 * to run a function and checks waitpid against a deadline. FileSizeLimit lowers the soft
 * RLIMIT_FSIZE for its lifetime, and filledFreesEnvironment builds entries for runProcess's
 * extraEnvironment.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace oxtest {

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input, const std::string& workingDir,
                         int timeoutMs, const std::vector<std::string>& extraEnvironment) {
    int in[2], out[2], err[2];
    // O_CLOEXEC closes the original pipe ends at exec; the child keeps only the copies that dup2
    // places on 0, 1 and 2.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");

    // An extra entry takes the place of a variable of the same name.
    const auto sameName = [](const std::string& a, const std::string& b) {
        const auto end = a.find('=');
        // The names are compared up to and including '=': "PATH=/x" replaces "PATH=..." but not
        // "PATHX=..."; an extra entry without '=' replaces nothing.
        return end != std::string::npos && b.compare(0, end + 1, a, 0, end + 1) == 0;
    };
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (std::none_of(extraEnvironment.begin(), extraEnvironment.end(),
                         [&](const std::string& extra) { return sameName(extra, entry); }))
            environment.push_back(entry);
    }
    for (const auto& e : extraEnvironment) environment.push_back(e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    // execve takes non-const char*, so the arguments are copied into strings this function owns.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // 126 for a failed chdir and 127 for a failed exec keep the two failures apart in
        // exitCode.
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) _exit(126);
        // execve does no PATH search, so argv[0] must be a path to the program.
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // The parent closes the child's ends so that reads see end of file once the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // This applies to the whole process: a write to a child that stopped reading then fails with
    // EPIPE instead of killing the test.
    signal(SIGPIPE, SIG_IGN);

    ProcessResult result;
    std::size_t written = 0;
    int inFd = in[1];
    // With no input, standard input is closed at once so the child sees end of file.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (outOpen || errOpen) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is recomputed each round; at the deadline the child is killed and its
        // output so far is kept.
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[n++] = {err[0], POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        // EINTR just starts another round; any other poll error leaves the loop.
        if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                const ssize_t w = write(inFd, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // A failed write, or all of the input written, closes standard input so the child
                // sees end of file.
                if (w < 0 || written == input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char chunk[4096];
            const ssize_t r = read(fds[i].fd, chunk, sizeof chunk);
            std::string& target = fds[i].fd == out[0] ? result.out : result.err;
            // A read of 0 (end of file) or an error stops polling that stream.
            if (r > 0) {
                target.append(chunk, static_cast<std::size_t>(r));
            } else {
                (fds[i].fd == out[0] ? outOpen : errOpen) = false;
            }
        }
    }
    if (inFd >= 0) close(inFd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    // Reaps the child, and after a SIGKILL waits for it to die.
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
    // The soft limit only, which any process may raise again up to the hard
    // one.
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("getrlimit failed");
    // Only the soft limit is saved; the hard limit is left as it is.
    previous_ = limit.rlim_cur;
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);  // the write fails instead of the process
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    // The current limits are read first so the hard limit is written back unchanged.
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = previous_;
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, previousHandler_);
}

std::vector<std::string> filledFreesEnvironment(std::vector<std::string> extra) {
    std::string asan = "ASAN_OPTIONS=";
    // The process's own ASAN_OPTIONS come first, joined with a colon to the fill settings added
    // after them.
    if (const char* own = std::getenv("ASAN_OPTIONS")) asan += std::string(own) + ":";
    extra.push_back(asan + "max_free_fill_size=65536:free_fill_byte=165");
    extra.push_back("MALLOC_PERTURB_=165");
    return extra;
}

int runInChild(const std::function<int()>& body, bool unprivileged, int timeoutMs) {
    std::fflush(nullptr);  // nothing buffered is printed twice
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Privileges are dropped only when running as root.
        if (unprivileged && geteuid() == 0) {
            const uid_t nobody = 65534;
            // Supplementary groups and the group go first, while the process still may change
            // them; the geteuid check confirms that root is really gone.
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0 || geteuid() == 0)
                _exit(cannotDropPrivileges);
        }
        // Stays 1 when body throws.
        int code = 1;
        try {
            code = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "child: unknown exception\n");
        }
        std::fflush(nullptr);
        _exit(code);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        // WNOHANG with a 2 ms sleep lets the loop notice the deadline.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        // A waitpid error other than EINTR returns −1 without killing the child.
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace oxtest
