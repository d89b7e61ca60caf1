#pragma once
// Test helpers for driving a plug-in as a host does: load it by file name,
// call its exports, run in a scratch working directory, capture what it
// prints.
#include <string>

#include "include/oxautomation.h"
#include "platform/dynamic_library.h"

namespace oxtest {

class Plugin {
public:
    // Loads the plug-in and binds the four common exports; throws
    // std::runtime_error with the loader's text when that fails.
    explicit Plugin(const std::string& file);

    // Size query then copy into a buffer of exactly that size; the bytes
    // after the buffer are checked for an overrun (throws when one happened).
    std::string config(int* status = nullptr, std::string* error = nullptr);
    int setConfig(const std::string& xml, std::string* error = nullptr);
    int getValue(int pointId, double& value, std::string* error = nullptr);
    int setValue(int pointId, double value, std::string* error = nullptr);
    // The same with the error buffer holding `before` when the call starts,
    // so that a test sees whether the plug-in wrote it at all.
    int getValue(int pointId, double& value, std::string& error, const std::string& before);
    int setValue(int pointId, double value, std::string& error, const std::string& before);

    // An optional export; null when the plug-in lacks it.
    void* symbol(const char* name) { return library_.symbol(name); }
    // Unloads the plug-in (its device object is destroyed).
    void unload() { library_.close(); }

    ox_get_config_fn getConfigFn = nullptr;
    ox_set_config_fn setConfigFn = nullptr;
    ox_get_value_fn getValueFn = nullptr;
    ox_set_value_fn setValueFn = nullptr;

private:
    platform::DynamicLibrary library_;
};

// One getValue/setValue as a host makes it, for tests that look at every
// effect of the call: the value record is allocated alone (so that
// AddressSanitizer sees any access past it), the error buffer starts as
// "untouched" (a success must leave it so), and what the call prints on
// standard output is kept. `shortRecord`: the short PointValueShort instead
// of the long record.
struct ValueCall {
    int status = 0;
    double value = 0.0;  // the record's value after the call
    std::string error;
    std::string printed;
};
ValueCall callGetValue(Plugin& plugin, int pointId, double value, bool shortRecord = false);
ValueCall callSetValue(Plugin& plugin, int pointId, double value, bool shortRecord = false);
// The same with the caller's own long record, as it stands (null, or with
// its text and array buffers): the call sees exactly that pointer, and
// `value` reports the record's value afterwards (0 for a null record).
ValueCall callGetRecord(Plugin& plugin, int pointId, PointValueLong* record);
ValueCall callSetRecord(Plugin& plugin, int pointId, PointValueLong* record);

// Makes a fresh temporary directory the working directory for the lifetime
// of the object (tests run one per process, so this is safe).
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    // Writes `content` to a file under the directory (relative name).
    void write(const std::string& relative, const std::string& content) const;
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    void makeDir(const std::string& relative) const;

private:
    std::string path_;
    std::string previous_;
};

// Captures what is written to a file descriptor (1 or 2) at the fd level, so
// output from loaded plug-ins and C stdio is caught too.
class OutputCapture {
public:
    explicit OutputCapture(int fd = 1);
    ~OutputCapture();
    // Stops capturing and returns everything written since construction.
    std::string take();

private:
    int fd_;
    int saved_ = -1;
    std::string file_;
};

// Names of the dynamic symbols a shared object defines (via nm -D).
std::string definedSymbols(const std::string& file);

}  // namespace oxtest
