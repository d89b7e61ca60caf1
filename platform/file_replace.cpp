#include "file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file a chain of symbolic links ends at: `path` itself when it is no
// link. The file need not exist (a link may point to one not made yet).
bool finalTarget(std::string path, std::string& target, std::error_code& error) {
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = path;
            return true;
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), link, sizeof link);
        if (n < 0) {
            error = lastError();
            return false;
        }
        if (n == static_cast<ssize_t>(sizeof link)) {
            error = std::make_error_code(std::errc::filename_too_long);
            return false;
        }
        const std::string next(link, static_cast<size_t>(n));
        path = !next.empty() && next[0] == '/' ? next : folderOf(path) + "/" + next;
    }
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return false;
}

bool writeAll(int fd, const std::string& contents, std::error_code& error) {
    size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = lastError();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool closeChecked(int fd, bool ok, std::error_code& error) {
    if (::close(fd) != 0 && ok) {
        error = lastError();
        return false;
    }
    return ok;
}

// Truncates and writes the file itself; a failure halfway leaves part of it.
// Non-blocking, so that a FIFO nobody reads fails instead of waiting.
bool rewriteInPlace(const std::string& target, const std::string& contents, std::error_code& error) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        error = lastError();
        return false;
    }
    const bool ok = writeAll(fd, contents, error);
    return closeChecked(fd, ok, error);
}

// A new file beside `target` that nobody else uses (the process's default
// mode, as the target would get if it were made anew); -1 when none can be
// made there.
int makeTemporary(const std::string& target, std::string& name) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + "." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

bool replaceFileContents(const std::string& path, const std::string& contents, std::error_code& error) {
    std::string target;
    if (!finalTarget(path, target, error)) return false;

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists) {
        // Not a plain file (a device such as /dev/null, a folder): it takes
        // the bytes, or refuses them, as it is.
        if (!S_ISREG(old.st_mode)) return rewriteInPlace(target, contents, error);
        // A file kept read-only on purpose stays as it is, however writable
        // its folder.
        const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (probe < 0) {
            error = lastError();
            return false;
        }
        ::close(probe);
    }

    std::string temporary;
    const int fd = makeTemporary(target, temporary);
    if (fd < 0) return rewriteInPlace(target, contents, error);
    if (exists) {
        // Owner and group first: a change of owner may clear mode bits.
        if (fchown(fd, old.st_uid, old.st_gid) != 0) (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        (void)!fchmod(fd, old.st_mode & 07777);
    }
    bool ok = writeAll(fd, contents, error);
    ok = closeChecked(fd, ok, error);
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return rewriteInPlace(target, contents, error);
}

}  // namespace platform
