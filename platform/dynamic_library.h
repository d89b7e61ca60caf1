#pragma once
// Loading a shared library at run time and binding its functions by name.
#include <string>

namespace platform {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { close(); }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

    // Loads `name` with every symbol bound now and kept local. A name without
    // a slash that names a file in the working directory loads from there;
    // any other name goes to the system loader unchanged. False on failure,
    // with the loader's text in lastError(). With searchWorkingDirectory
    // false, a bare name goes to the system loader only (a library the system
    // provides, never one planted in the working directory).
    bool open(const std::string& name, bool searchWorkingDirectory = true);
    // Unloads the library (runs its static destructors when it was the last
    // reference). Nothing when not open.
    void close();
    // Forgets the library without unloading it: it stays loaded for the rest
    // of the process (its static destructors run at exit).
    void release() { handle_ = nullptr; }
    bool isOpen() const { return handle_ != nullptr; }

    // The address of an exported symbol, or null (text in lastError()).
    void* symbol(const char* name);

    template <class F>
    F function(const char* name) {
        return reinterpret_cast<F>(symbol(name));
    }

    const std::string& lastError() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace platform
