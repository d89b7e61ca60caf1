#pragma once
// Storing a settings file anew where the user keeps it: safely where the file
// system allows, and without changing where or how the file is kept.
#include <string>
#include <system_error>

namespace platform {

// Replaces what the file `path` names holds with `contents`:
// - a symbolic link is followed to the file it ends at (which need not exist
//   yet): that file is replaced and the link stays as it is;
// - the contents go to a new file beside that one, which takes the old one's
//   owner, group and mode (a file made for the first time gets the process's
//   default mode) and is then renamed over it, so that a failed write leaves
//   the old file whole;
// - the file is rewritten in place instead where a new file would not be
//   kept as the old one is: a file with other names (hard links), whose
//   owner, group or mode the new file cannot take (another user's file the
//   process may write), or where the folder refuses the new file (a folder
//   the process may not write) or the rename (a file mounted over). The new
//   length is made room for before the old contents are overwritten, so that
//   a full disk fails the save with the old contents whole;
// - when the new file cannot be made for any other reason (no space, no inode
//   or quota left), the save fails and the old file stays as it is;
// - a file the process may not write is left as it is; anything but a plain
//   file (a device, a FIFO) takes the bytes as it is.
// False with `error` set when the contents were not stored.
bool replaceFileContents(const std::string& path, const std::string& contents, std::error_code& error);

// The file system calls of a save that fail on a full disk or where the
// process lacks rights, so that tests can have them fail; the function above
// uses the system's.
struct FileReplaceCalls {
    // Makes the file `name`, which must not exist, for writing with the
    // process's default mode: a descriptor, or -1 with errno set.
    int (*createNew)(const char* name);
    // Gives an open file an owner and a group: 0, or -1 with errno set.
    int (*changeOwner)(int fd, unsigned owner, unsigned group);
    // Reserves space for the first `length` bytes of an open file, making it
    // at least that long: 0, or an errno value.
    int (*reserve)(int fd, long long length);
};
const FileReplaceCalls& systemFileReplaceCalls();
bool replaceFileContents(const std::string& path, const std::string& contents, std::error_code& error,
                         const FileReplaceCalls& calls);

}  // namespace platform
