#pragma once
// OXA_PORT_DIR for one test: a scratch folder whose COMn entries stand for
// pseudo-terminals (or for nothing, to name a port that is not there).
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace linktest {

class PortDir {
public:
    PortDir() {
        char pattern[] = "/tmp/oxa-links-XXXXXX";
        dir_ = mkdtemp(pattern);
        setenv("OXA_PORT_DIR", dir_.c_str(), 1);
    }
    ~PortDir() {
        unsetenv("OXA_PORT_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    PortDir(const PortDir&) = delete;
    PortDir& operator=(const PortDir&) = delete;

    // COMn names `target` (a dangling link for a port that is not there).
    // Names another target when it exists already.
    void add(int comNumber, const std::string& target) {
        const auto entry = dir_ / ("COM" + std::to_string(comNumber));
        std::error_code ignored;
        std::filesystem::remove(entry, ignored);
        std::filesystem::create_symlink(target, entry);
    }

private:
    std::filesystem::path dir_;
};

}  // namespace linktest
