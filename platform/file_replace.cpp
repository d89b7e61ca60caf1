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

// Writes contents[from..]: at the same offsets of the file when `positioned`
// (a plain file rewritten in parts), else at the descriptor's position (a new
// file, a FIFO, a device).
bool writeAll(int fd, const std::string& contents, std::error_code& error, size_t from = 0, bool positioned = false) {
    while (from < contents.size()) {
        const char* data = contents.data() + from;
        const size_t size = contents.size() - from;
        const ssize_t n = positioned ? ::pwrite(fd, data, size, static_cast<off_t>(from)) : ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = lastError();
            return false;
        }
        from += static_cast<size_t>(n);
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

// Makes a plain file of `oldSize` bytes room for `contents` without touching
// those bytes. Where the file system reserves no space, the part of the new
// contents past the old end is written there instead. A failure gives the
// file its old length back.
bool makeRoom(int fd, off_t oldSize, const std::string& contents, const FileReplaceCalls& calls,
              std::error_code& error) {
    if (contents.empty()) return true;
    const int result = calls.reserve(fd, static_cast<long long>(contents.size()));
    if (result == 0) return true;
    if (result == EOPNOTSUPP || result == ENOSYS || result == EINVAL) {
        if (static_cast<off_t>(contents.size()) <= oldSize ||
            writeAll(fd, contents, error, static_cast<size_t>(oldSize), true))
            return true;
    } else {
        error = std::error_code(result, std::generic_category());
    }
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_size > oldSize) (void)!::ftruncate(fd, oldSize);
    return false;
}

// Rewrites the file itself. A plain file is made room for the new contents
// first, then written from the start and cut to their length, so that a
// full disk fails before the old contents are cut; anything else (a device,
// a FIFO) takes the bytes as it is. Non-blocking, so that a FIFO nobody
// reads fails instead of waiting.
bool rewriteInPlace(const std::string& target, const std::string& contents, const FileReplaceCalls& calls,
                    std::error_code& error) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        error = lastError();
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        error = lastError();
    } else if (!S_ISREG(st.st_mode)) {
        ok = writeAll(fd, contents, error);
    } else {
        ok = makeRoom(fd, st.st_size, contents, calls, error) && writeAll(fd, contents, error, 0, true);
        if (ok && ::ftruncate(fd, static_cast<off_t>(contents.size())) != 0) {
            error = lastError();
            ok = false;
        }
    }
    return closeChecked(fd, ok, error);
}

// A new file beside `target` that nobody else uses (the process's default
// mode, as the target would get if it were made anew); -1 with `error` set
// when none can be made there.
int makeTemporary(const std::string& target, std::string& name, const FileReplaceCalls& calls, std::error_code& error) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + "." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp";
        const int fd = calls.createNew(name.c_str());
        if (fd >= 0) return fd;
        error = lastError();
        if (error != std::errc::file_exists) return -1;
    }
    return -1;
}

// Gives the new file the old one's owner, group and mode (owner and group
// first: a change of owner may clear mode bits); false when it cannot have
// them all.
bool keepAsBefore(int fd, const struct stat& old, const FileReplaceCalls& calls) {
    return calls.changeOwner(fd, old.st_uid, old.st_gid) == 0 && ::fchmod(fd, old.st_mode & 07777) == 0;
}

int createNewFile(const char* name) {
    return ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int changeFileOwner(int fd, unsigned owner, unsigned group) {
    return ::fchown(fd, owner, group);
}

// fallocate itself rather than posix_fallocate, whose stand-in where the
// file system has no reservation reads the file, and our descriptor is open
// for writing only.
int reserveFileSpace(int fd, long long length) {
    return ::fallocate(fd, 0, 0, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

}  // namespace

const FileReplaceCalls& systemFileReplaceCalls() {
    static const FileReplaceCalls calls{createNewFile, changeFileOwner, reserveFileSpace};
    return calls;
}

bool replaceFileContents(const std::string& path, const std::string& contents, std::error_code& error) {
    return replaceFileContents(path, contents, error, systemFileReplaceCalls());
}

bool replaceFileContents(const std::string& path, const std::string& contents, std::error_code& error,
                         const FileReplaceCalls& calls) {
    std::string target;
    if (!finalTarget(path, target, error)) return false;

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists) {
        // Not a plain file (a device such as /dev/null, a folder): it takes
        // the bytes, or refuses them, as it is.
        if (!S_ISREG(old.st_mode)) return rewriteInPlace(target, contents, calls, error);
        // A file kept read-only on purpose stays as it is, however writable
        // its folder.
        const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (probe < 0) {
            error = lastError();
            return false;
        }
        ::close(probe);
        // A new file would take only this name; the others would keep the
        // old contents.
        if (old.st_nlink > 1) return rewriteInPlace(target, contents, calls, error);
    }

    std::string temporary;
    const int fd = makeTemporary(target, temporary, calls, error);
    if (fd < 0) {
        // A folder the process may not write, holding a file it may. Any
        // other failure (no space, inode or quota left) fails the save
        // rather than put the old contents at risk.
        if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
            return rewriteInPlace(target, contents, calls, error);
        return false;
    }
    if (exists && !keepAsBefore(fd, old, calls)) {
        // Another user's file that the process may write but not give away.
        ::close(fd);
        ::unlink(temporary.c_str());
        return rewriteInPlace(target, contents, calls, error);
    }
    bool ok = writeAll(fd, contents, error);
    ok = closeChecked(fd, ok, error);
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return rewriteInPlace(target, contents, calls, error);
}

}  // namespace platform
