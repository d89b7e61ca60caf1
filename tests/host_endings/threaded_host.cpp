// A host program that ends while its own threads still call the plug-in. For
// host_endings_threaded_test:
//
//   oxa_threaded_host PLUGIN DOCUMENT POINT ENDING DELAY_US
//
// loads the plug-in, configures it with the document in the file DOCUMENT,
// then reads the point POINT (and now and then the configuration's size) in
// a loop, one call at a time through the host's own mutex, as a host must:
//
//   exit     the main thread reads; a second thread calls exit(0) after
//            DELAY_US microseconds;
//   return   two detached threads read; main returns after DELAY_US;
//   signals  nothing is read: the host's signals, sent to the process while
//            its only thread blocks them, must stay pending (the plug-in's
//            own threads block them too, and so do those a vendor library
//            started inside the configuration, though the host configured
//            with them unblocked), then run on the host's thread.
//
// Prints "threaded host: configured" once configured; status 0, 2 when a
// step before the ending failed, 3 when a signal reached a plug-in thread,
// 4 when the configuration left the host's own signal mask changed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "include/oxautomation.h"
#include "platform/dynamic_library.h"
#include "tests/host_endings/signals_held.h"

namespace {

std::mutex hostMutex;  // one call into the plug-in at a time
ox_get_value_fn getValue = nullptr;
ox_get_config_fn getConfig = nullptr;
int point = 0;

int failed(const std::string& what, const std::string& text) {
    std::fprintf(stderr, "threaded host: %s: %s\n", what.c_str(), text.c_str());
    return 2;
}

void readForEver() {
    PointValueLong value{};
    char errorText[OXA_ERROR_TEXT_SIZE] = "";
    for (long n = 0;; ++n) {
        std::lock_guard<std::mutex> lock(hostMutex);
        if (n % 4 == 3)
            getConfig(nullptr, errorText);
        else
            getValue(point, reinterpret_cast<PointValue*>(&value), errorText);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return failed("usage", "oxa_threaded_host PLUGIN DOCUMENT POINT exit|return|signals DELAY_US");
    const std::string ending = argv[4];
    const auto delay = std::chrono::microseconds(std::atol(argv[5]));
    point = std::atoi(argv[3]);
    std::ifstream file(argv[2]);
    std::stringstream document;
    document << file.rdbuf();
    if (!file) return failed("document", argv[2]);

    platform::DynamicLibrary plugin;
    if (!plugin.open(argv[1])) return failed("load", plugin.lastError());
    auto setConfig = plugin.function<ox_set_config_fn>("ox_set_config");
    getValue = plugin.function<ox_get_value_fn>("ox_get_value");
    getConfig = plugin.function<ox_get_config_fn>("ox_get_config");
    if (!setConfig || !getValue || !getConfig) return failed("exports", "missing");
    char errorText[OXA_ERROR_TEXT_SIZE] = "";
    const sigset_t mask = hostendings::hostMask();
    if (setConfig(document.str().c_str(), errorText) != 0) return failed("ox_set_config", errorText);
    if (!hostendings::maskKept(mask, "ox_set_config")) return 4;
    std::printf("threaded host: configured\n");
    std::fflush(stdout);
    // The plug-in stays loaded to the end, as most hosts leave it.
    plugin.release();

    if (ending == "signals") return hostendings::signalsHeldForTheHost() ? 0 : 3;
    if (ending == "exit") {
        std::thread([delay] {
            std::this_thread::sleep_for(delay);
            std::exit(0);
        }).detach();
        readForEver();
    }
    if (ending != "return") return failed("ending", ending);
    std::thread(readForEver).detach();
    std::thread(readForEver).detach();
    std::this_thread::sleep_for(delay);
    return 0;
}
