/*
 * Switches the process's C locale to one whose decimal separator is a comma. It first tries a list
 * of installed locale names through useLocale, which keeps a locale only when localeconv reports
 * "," as the decimal point. When none of those loads, it compiles a German locale with localedef
 * into a per-user cache folder and points LOCPATH at that folder. findProgram locates localedef on
 * PATH, and runProcess runs it under a watchdog.
 */
#include "tests/support/host_locale.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/process.h"

namespace oxtest {

namespace {

namespace fs = std::filesystem;

constexpr const char* compiledName = "de_DE.UTF-8";

bool useLocale(const char* name) {
    // A name that loads but still reports "." is refused, and the locale goes back to "C" so that
    // a failed try leaves nothing changed.
    if (!std::setlocale(LC_ALL, name)) return false;
    const std::lconv* numbers = std::localeconv();
    if (numbers && std::strcmp(numbers->decimal_point, ",") == 0) return true;
    std::setlocale(LC_ALL, "C");
    return false;
}

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    // The system folders are appended so that localedef is found even with PATH unset; empty
    // entries such as the one from "::" are skipped by the end > start test.
    std::string dirs = std::string(path ? path : "") + ":/usr/bin:/usr/sbin:/bin:/sbin";
    std::size_t start = 0;
    // `<=` lets the last entry, which has no colon after it, be visited; start then becomes size +
    // 1 and the loop ends.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

// Compiles the locale once per user into a folder that later test processes
// reuse; concurrent tests each compile into a folder of their own and the
// first to finish publishes its result with a rename.
std::string compiledLocaleFolder() {
    const std::string localedef = findProgram("localedef");
    if (localedef.empty() || !fs::exists("/usr/share/i18n/locales/de_DE")) return {};
    std::error_code error;
    const fs::path cache = fs::temp_directory_path(error) / ("oxa-test-locales-" + std::to_string(::getuid()));
    // An earlier process's result is reused; LC_NUMERIC is the file that shows the compile
    // finished.
    if (fs::exists(cache / compiledName / "LC_NUMERIC", error)) return cache.string();
    fs::create_directories(cache, error);
    // The pid in the name keeps two concurrent tests from writing into the same folder.
    const fs::path work = cache / ("work-" + std::to_string(::getpid()));
    fs::remove_all(work, error);
    fs::create_directories(work, error);
    const ProcessResult result =
        runProcess({localedef, "-i", "de_DE", "-f", "UTF-8", (work / compiledName).string()}, "", "", 60000);
    if (result.exitCode == 0 && fs::exists(work / compiledName / "LC_NUMERIC", error))
        fs::rename(work / compiledName, cache / compiledName, error);  // fails harmlessly when another won
    fs::remove_all(work, error);
    return fs::exists(cache / compiledName / "LC_NUMERIC", error) ? cache.string() : std::string();
}

}  // namespace

std::string useCommaDecimalLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8",
                             "es_ES.UTF-8", "it_IT.UTF-8", "ru_RU.UTF-8"})
        if (useLocale(name)) return name;
    const std::string folder = compiledLocaleFolder();
    if (folder.empty()) return {};
    ::setenv("LOCPATH", folder.c_str(), 1);  // glibc looks here first on every setlocale
    return useLocale(compiledName) ? compiledName : std::string();
}

}  // namespace oxtest
