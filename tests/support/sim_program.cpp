/*
 * Starts a program as a child with its standard output on a pipe and reads its first lines within
 * a deadline; the first line becomes the device path. askDevice then exchanges one request and
 * reply over that serial path. stopSimulator signals and reaps the child, clearing its pid so a
 * second stop returns -1.
 */
#include "tests/support/sim_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "platform/serial_port.h"

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace oxtest {

SimulatorProgram startSimulator(const std::string& program, const std::vector<std::string>& arguments, size_t lines,
                                int timeoutMs) {
    SimulatorProgram started;
    int out[2];
    // If the pipe cannot be made, the result has pid 0 and no lines.
    if (pipe2(out, O_CLOEXEC) != 0) return started;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe; the original out[1] is O_CLOEXEC and closes at
    // exec, while the duplicate on fd 1 stays open.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) started.pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets read return 0 once the child closes its output, ending
    // the loop.
    close(out[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (started.pid != 0 && started.lines.size() < lines) {
        // Recomputed for each byte, so the whole read stays within timeoutMs rather than each
        // poll.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // A time-out, poll error or end of output stops reading; an unfinished last line without
        // '\n' is discarded.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 || read(out[0], &c, 1) != 1) break;
        if (c != '\n') {
            line += c;
            continue;
        }
        started.lines.push_back(line);
        line.clear();
    }
    close(out[0]);
    if (!started.lines.empty()) started.path = started.lines.front();
    return started;
}

int stopSimulator(SimulatorProgram& program, int signal) {
    if (program.pid == 0) return -1;
    const pid_t pid = program.pid;
    // Cleared before kill, so the program is forgotten even when waitpid fails.
    program.pid = 0;
    kill(pid, signal);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string askDevice(const std::string& path, const std::string& request, char terminator, int timeoutMs) {
    std::error_code error;
    const int fd = platform::openSerialPort(path, error);
    if (fd < 0) return {};
    std::string reply;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char c;
        while (reply.find(terminator) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            pollfd q{fd, POLLIN, 0};
            if (left <= 0 || poll(&q, 1, static_cast<int>(left)) <= 0 || read(fd, &c, 1) != 1) break;
            reply += c;
        }
    }
    platform::closeSerialPort(fd);
    return reply;
}

}  // namespace oxtest
