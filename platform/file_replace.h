#pragma once
// Storing a settings file anew where the user keeps it: safely where the file
// system allows, and without changing where or how the file is kept.
#include <string>
#include <system_error>

namespace platform {

// Replaces what the file `path` names holds with `contents`:
// - a symbolic link is followed to the file it ends at (which need not exist
//   yet): that file is replaced and the link stays as it is;
// - the contents go to a new file beside that one, which is then renamed
//   over it, so that a failed write leaves the old file whole; the new file
//   takes the old one's mode, and its owner and group where the process may
//   set them (a file made for the first time gets the process's default
//   mode);
// - where no file can be made or renamed beside it (a folder the process
//   may not write, a file mounted over), the file is rewritten in place;
// - a file the process may not write is left as it is.
// False with `error` set when the contents were not stored.
bool replaceFileContents(const std::string& path, const std::string& contents, std::error_code& error);

}  // namespace platform
