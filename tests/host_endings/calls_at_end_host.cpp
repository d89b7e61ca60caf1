// A host whose own calls meet its end. For host_endings_calls_at_end_test:
//
//   oxa_calls_at_end_host PLUGIN DOCUMENT MODE POINT [VALUE]
//
// loads the plug-in, configures it with the document in the file DOCUMENT
// and reads POINT once, then ends as MODE says:
//
//   routine-before-load  an exit routine registered before the plug-in was
//   routine-after-load   loaded, right after it was loaded (before any
//   routine-after-calls  call), or after the first calls; main returns 0.
//                        The routine writes VALUE to POINT when one is
//                        given, else reads POINT.
//   inside-return        a thread writes VALUE to POINT and stays inside
//   inside-exit          that call; once the file "end" appears in the
//                        working directory, main returns 7 (inside-return)
//                        or another thread calls exit(7) while main waits
//                        for the writing thread (inside-exit).
//
// Prints "configured", "read <status>[ <error text>]", and for the routines
// "exit routine ox_set_value|ox_get_value <status>[ <error text>]". For the
// inside modes, an exit routine registered before loading, which runs once
// the plug-in has ended, prints "plug-in ended <ms> ms after the host was
// told". Status 2 when a step before the ending failed, 3 when "end" never
// came.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "include/oxautomation.h"
#include "platform/dynamic_library.h"
#include "tests/host_endings/handshake.h"

namespace {

ox_get_value_fn getValue = nullptr;
ox_set_value_fn setValue = nullptr;
int point = 0;
bool writes = false;  // a VALUE was given
double value = 0.0;
std::atomic<bool> ending{false};  // inside-exit: exit has been called
std::atomic<std::int64_t> toldAtNs{0};  // steady clock: when "end" appeared (0: not yet)

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool toldToEnd() {
    if (!hostendings::awaitFile("end")) return false;
    toldAtNs = nowNs();
    return true;
}

void printEndTime() {
    const std::int64_t told = toldAtNs.load();
    if (told == 0) return;
    std::printf("plug-in ended %lld ms after the host was told\n", static_cast<long long>((nowNs() - told) / 1000000));
    std::fflush(stdout);
}

int failed(const std::string& what, const std::string& text) {
    std::fprintf(stderr, "calls at end host: %s: %s\n", what.c_str(), text.c_str());
    return 2;
}

// The one call of the ending: POINT written with VALUE, or read.
int call(char* errorText) {
    PointValueLong record{};  // room for either record
    record.value = value;
    auto* pointValue = reinterpret_cast<PointValue*>(&record);
    return writes ? setValue(point, pointValue, errorText) : getValue(point, pointValue, errorText);
}

void exitRoutine() {
    if (!getValue || !setValue) return;  // registered before a load that failed
    char errorText[OXA_ERROR_TEXT_SIZE] = "";
    const int status = call(errorText);
    std::printf("exit routine %s %d%s%s\n", writes ? "ox_set_value" : "ox_get_value", status, *errorText ? " " : "",
                errorText);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) return failed("usage", "oxa_calls_at_end_host PLUGIN DOCUMENT MODE POINT [VALUE]");
    const std::string mode = argv[3];
    point = std::atoi(argv[4]);
    writes = argc == 6;
    if (writes) value = std::atof(argv[5]);
    std::ifstream file(argv[2]);
    std::stringstream document;
    document << file.rdbuf();
    if (!file) return failed("document", argv[2]);

    if (mode == "routine-before-load") std::atexit(exitRoutine);
    if (mode == "inside-return" || mode == "inside-exit") std::atexit(printEndTime);
    platform::DynamicLibrary plugin;
    if (!plugin.open(argv[1])) return failed("load", plugin.lastError());
    if (mode == "routine-after-load") std::atexit(exitRoutine);
    auto setConfig = plugin.function<ox_set_config_fn>("ox_set_config");
    getValue = plugin.function<ox_get_value_fn>("ox_get_value");
    setValue = plugin.function<ox_set_value_fn>("ox_set_value");
    if (!setConfig || !getValue || !setValue) return failed("exports", "missing");
    // The plug-in stays loaded to the end, as most hosts leave it.
    plugin.release();

    char errorText[OXA_ERROR_TEXT_SIZE] = "";
    if (setConfig(document.str().c_str(), errorText) != 0) return failed("ox_set_config", errorText);
    std::printf("configured\n");
    PointValueLong record{};
    const int status = getValue(point, reinterpret_cast<PointValue*>(&record), errorText);
    std::printf("read %d%s%s\n", status, status == 0 ? "" : " ", status == 0 ? "" : errorText);
    std::fflush(stdout);
    if (status != 0) return 2;
    if (mode == "routine-after-calls") std::atexit(exitRoutine);
    if (mode.rfind("routine-", 0) == 0) return 0;

    if (mode != "inside-return" && mode != "inside-exit") return failed("mode", mode);
    if (!writes) return failed("mode", "a VALUE to write");
    std::thread writer([] {
        char text[OXA_ERROR_TEXT_SIZE] = "";
        call(text);
    });
    if (mode == "inside-exit") {
        std::thread([] {
            const bool told = toldToEnd();
            ending = true;
            std::exit(told ? 7 : 3);
        }).detach();
        writer.join();
        // A write the end cut short leaves the end to the thread that began
        // it; main must not end the process a second time.
        if (ending)
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        return 2;  // the write came back before the end
    }
    writer.detach();
    return toldToEnd() ? 7 : 3;
}
