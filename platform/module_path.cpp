#include "module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace platform {

std::string moduleFileOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0) return {};
    // dli_fname is the name the object was loaded under, which may be relative
    // to the directory the host was in when it loaded it: resolve it now, while
    // that is still the working directory (callers run at load time).
    char buffer[PATH_MAX];
    if (info.dli_fname && *info.dli_fname && realpath(info.dli_fname, buffer)) return buffer;
    // The main program may be reported by a bare name; ask the kernel.
    return programFile();
}

std::string programFile() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    buffer[n] = '\0';
    return buffer;
}

}  // namespace platform
