/*
 * Loads a plug-in through platform::DynamicLibrary and calls its exports as a host would, each
 * with an error buffer of OXA_ERROR_TEXT_SIZE. The ValueCall helpers cast an export to take the
 * record type a test chooses. They run that call under an OutputCapture of standard output and
 * collect the status, value, error text and printout. ScratchDir and OutputCapture change
 * process-wide state (the working directory, a file descriptor) and restore it in their
 * destructors. definedSymbols runs nm through a shell.
 */
#include "tests/support/plugin.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace oxtest {

Plugin::Plugin(const std::string& file) {
    if (!library_.open(file)) throw std::runtime_error("cannot load " + file + ": " + library_.lastError());
    getConfigFn = library_.function<ox_get_config_fn>("ox_get_config");
    setConfigFn = library_.function<ox_set_config_fn>("ox_set_config");
    getValueFn = library_.function<ox_get_value_fn>("ox_get_value");
    setValueFn = library_.function<ox_set_value_fn>("ox_set_value");
    // A missing export makes construction throw, so a constructed Plugin has all four pointers
    // set.
    if (!getConfigFn || !setConfigFn || !getValueFn || !setValueFn)
        throw std::runtime_error(file + " lacks an export: " + library_.lastError());
}

namespace {
constexpr char canary = '\x5a';
constexpr std::size_t guardBytes = 64;
}  // namespace

std::string Plugin::config(int* status, std::string* error) {
    char errorText[OXA_ERROR_TEXT_SIZE] = {};
    // A null buffer asks only for the size; zero or below is handed back as the status, with no
    // second call.
    const int size = getConfigFn(nullptr, errorText);
    if (size <= 0) {
        if (status) *status = size;
        if (error) *error = errorText;
        return {};
    }
    // The buffer has 64 canary bytes beyond the reported size: for size 500 it is 564 bytes, and
    // indexes 500..563 must still hold the canary after the call.
    std::vector<char> buffer(static_cast<std::size_t>(size) + guardBytes, canary);
    const int result = getConfigFn(buffer.data(), errorText);
    for (std::size_t i = static_cast<std::size_t>(size); i < buffer.size(); ++i)
        if (buffer[i] != canary) throw std::runtime_error("ox_get_config wrote past the size it reported");
    if (status) *status = result;
    if (error) *error = errorText;
    // The string ends at the first NUL the plug-in wrote.
    return std::string(buffer.data());
}

int Plugin::setConfig(const std::string& xml, std::string* error) {
    char errorText[OXA_ERROR_TEXT_SIZE] = {};
    const int result = setConfigFn(xml.c_str(), errorText);
    if (error) *error = errorText;
    return result;
}

int Plugin::getValue(int pointId, double& value, std::string* error) {
    std::string text;
    // Delegates with an empty `before`, so the buffer starts all zero.
    const int result = getValue(pointId, value, text, "");
    if (error) *error = text;
    return result;
}

int Plugin::setValue(int pointId, double value, std::string* error) {
    std::string text;
    const int result = setValue(pointId, value, text, "");
    if (error) *error = text;
    return result;
}

int Plugin::getValue(int pointId, double& value, std::string& error, const std::string& before) {
    char errorText[OXA_ERROR_TEXT_SIZE] = {};
    // copy writes no terminator, but the buffer is zeroed and at most size − 1 bytes are copied,
    // so the last byte stays NUL; a longer `before` is cut.
    before.copy(errorText, sizeof errorText - 1);
    PointValue record{};
    // The caller's value goes in, so a plug-in that leaves the record alone returns it unchanged.
    record.value = value;
    const int result = getValueFn(pointId, &record, errorText);
    value = record.value;
    error = errorText;
    return result;
}

int Plugin::setValue(int pointId, double value, std::string& error, const std::string& before) {
    char errorText[OXA_ERROR_TEXT_SIZE] = {};
    before.copy(errorText, sizeof errorText - 1);
    PointValue record{};
    record.value = value;
    const int result = setValueFn(pointId, &record, errorText);
    error = errorText;
    return result;
}

namespace {

// The call with the record the caller passes, as it stands (null included).
template <class Record>
ValueCall callWithRecord(ox_get_value_fn function, int pointId, Record* record) {
    using Function = int (*)(int, Record*, char*);
    // The preset text lets a test tell whether the plug-in touched the buffer at all.
    char errorText[OXA_ERROR_TEXT_SIZE] = "untouched";
    ValueCall call;
    // Capture starts just before the call and ends just after it, so only what the call prints on
    // fd 1 is kept.
    OutputCapture out(1);
    // The export is called as if it took Record*, so the plug-in receives the layout the test
    // chose.
    call.status = reinterpret_cast<Function>(function)(pointId, record, errorText);
    call.printed = out.take();
    call.value = record ? record->value : 0.0;
    call.error = errorText;
    return call;
}

template <class Record>
ValueCall callValue(ox_get_value_fn function, int pointId, double value) {
    // A heap object of its own, sized exactly to Record.
    auto record = std::make_unique<Record>();
    record->value = value;
    return callWithRecord(function, pointId, record.get());
}

}  // namespace

ValueCall callGetValue(Plugin& plugin, int pointId, double value, bool shortRecord) {
    return shortRecord ? callValue<PointValueShort>(plugin.getValueFn, pointId, value)
                       : callValue<PointValueLong>(plugin.getValueFn, pointId, value);
}

ValueCall callSetValue(Plugin& plugin, int pointId, double value, bool shortRecord) {
    return shortRecord ? callValue<PointValueShort>(plugin.setValueFn, pointId, value)
                       : callValue<PointValueLong>(plugin.setValueFn, pointId, value);
}

ValueCall callGetRecord(Plugin& plugin, int pointId, PointValueLong* record) {
    return callWithRecord(plugin.getValueFn, pointId, record);
}

ValueCall callSetRecord(Plugin& plugin, int pointId, PointValueLong* record) {
    return callWithRecord(plugin.setValueFn, pointId, record);
}

ScratchDir::ScratchDir() {
    // mkdtemp fills in the XXXXXX in place, hence the writable string.
    std::string pattern = (fs::temp_directory_path() / "oxa-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // Saved before the change so the destructor can go back.
    previous_ = fs::current_path().string();
    fs::current_path(path_);
}

ScratchDir::~ScratchDir() {
    // Errors are ignored, so the destructor never throws.
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    fs::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& relative, const std::string& content) const {
    // The temporary stream is flushed and closed at the end of the statement; failures are not
    // reported.
    std::ofstream(path_ + "/" + relative, std::ios::binary) << content;
}

std::string ScratchDir::read(const std::string& relative) const {
    std::ifstream in(path_ + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ScratchDir::exists(const std::string& relative) const {
    return fs::exists(path_ + "/" + relative);
}

void ScratchDir::makeDir(const std::string& relative) const {
    fs::create_directories(path_ + "/" + relative);
}

OutputCapture::OutputCapture(int fd) : fd_(fd) {
    // Flushing every C++ and C buffer first keeps text written before the capture out of the file.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::string pattern = (fs::temp_directory_path() / "oxa-capture-XXXXXX").string();
    const int file = mkstemp(pattern.data());
    if (file < 0) throw std::runtime_error("mkstemp failed");
    file_ = pattern;
    // The original target is kept in saved_; once dup2 has made fd_ point at the file, the file's
    // own descriptor is no longer needed.
    saved_ = dup(fd_);
    dup2(file, fd_);
    ::close(file);
}

OutputCapture::~OutputCapture() {
    // Without a take(), the destructor still restores the descriptor and discards the text.
    if (saved_ >= 0) take();
}

std::string OutputCapture::take() {
    if (saved_ < 0) return {};
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // The descriptor is restored before the file is read; saved_ = -1 makes any later take()
    // return empty.
    dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::remove(file_.c_str());
    return text.str();
}

std::string definedSymbols(const std::string& file) {
    // The name is quoted for the shell, and 2>&1 puts nm's own error messages in the returned
    // text.
    const std::string command = "nm -D --defined-only --format=just-symbols '" + file + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe)) out += chunk.data();
    pclose(pipe);
    return out;
}

}  // namespace oxtest
