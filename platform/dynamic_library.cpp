/*
 * Wraps a dlopen handle and keeps the last loader error as text. The handle is owned: moves hand
 * it over and leave the source empty, and destruction unloads it.
 */
#include "dynamic_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <utility>

namespace platform {

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        // The library held so far is unloaded before the other's handle is taken over.
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool DynamicLibrary::open(const std::string& name, bool searchWorkingDirectory) {
    close();
    std::string path = name;
    // The system loader would search only its library path for a bare name;
    // a host expects a plug-in beside it in the working directory to be found.
    struct stat st {};
    if (searchWorkingDirectory && name.find('/') == std::string::npos && stat(name.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
        path = "./" + name;
    // Clears any pending loader error, so the text read after a failure belongs to this call.
    dlerror();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* text = dlerror();
        error_ = text ? text : "unknown loader error";
        return false;
    }
    error_.clear();
    return true;
}

void DynamicLibrary::close() {
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void* DynamicLibrary::symbol(const char* name) {
    if (!handle_) {
        error_ = "library not loaded";
        return nullptr;
    }
    // Resetting dlerror() first means any text read below comes from this lookup alone.
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) {
        const char* text = dlerror();
        error_ = text ? text : std::string("symbol not found: ") + name;
    }
    return address;
}

}  // namespace platform
