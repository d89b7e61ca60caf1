// A program that loads a Keysight plug-in, configures it through the VISA
// library OXA_VISA_LIBRARY names (the test double, scripted here to list the
// resource and answer every read with "No error"; or our own substitute), and
// ends while the session is open. For
// host_endings_plugin_test:
//
//   oxa_visa_exit_host PLUGIN RESOURCE ENDING
//
//   return   returns from main with the plug-in loaded;
//   exit     calls exit from main;
//   unload   unloads the plug-in, then returns;
//   late     returns from main; an exit routine the host registered after
//            loading the plug-in and before configuring it (so it runs
//            after the plug-in's own end) configures it once more;
//   signals  returns from main after its signals, sent to the process
//            while its only thread blocks them, stayed pending: a thread
//            the library started inside the configuration blocks them too,
//            though the host configured with them unblocked;
//   stuck    a thread of the host reads a point while the library holds
//            the read for ever; once the read is held, main returns 7;
//   stalled  as stuck, but the library holds the read only until its own
//            teardown, and an exit routine registered before loading waits
//            (up to 10 s) until the read has come back and its call has
//            returned, as a host's slow clean-up: the read comes back while
//            it runs, after the teardown.
//
// Prints "setConfig <status> <error text>", and for late
// "late ox_set_config <status> <error text>". Exit status 0; 3 when a
// signal reached a thread not the host's, 4 when the configuration left the
// host's own signal mask changed.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "include/oxautomation.h"
#include "platform/dynamic_library.h"
#include "tests/host_endings/handshake.h"
#include "tests/host_endings/signals_held.h"
#include "tests/support/visa_double.h"

namespace {

ox_set_config_fn setConfig = nullptr;
std::string document;
std::atomic<bool> heldReadReturned{false};

// Reads measureVoltageDC on a thread of its own while the library holds
// the read; returns once the read is held (true), or after a patient limit.
bool readHeld(oxtest::VisaDouble& visa, ox_get_value_fn getValue, bool untilTeardown) {
    const std::size_t before = visa.log().size();
    visa.holdReads(untilTeardown);
    std::thread([getValue] {
        PointValueLong value{};
        char error[OXA_ERROR_TEXT_SIZE] = "";
        const int status = getValue(4, reinterpret_cast<PointValue*>(&value), error);
        std::cout << "held read returned " << status << " " << error << std::endl;
        heldReadReturned = true;
    }).detach();
    for (int i = 0; i < 2000; ++i) {
        const std::vector<std::string> calls = visa.log();
        for (std::size_t n = before; n < calls.size(); ++n)
            if (calls[n].rfind("viRead(", 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void configureLate() {
    char error[OXA_ERROR_TEXT_SIZE] = "untouched";
    const int status = setConfig(document.c_str(), error);
    std::cout << "late ox_set_config " << status << " " << error << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    const char* library = std::getenv("OXA_VISA_LIBRARY");
    if (argc != 4 || !library) {
        std::cerr << "usage: OXA_VISA_LIBRARY=DOUBLE " << argv[0]
                  << " PLUGIN RESOURCE return|exit|unload|late|signals|stuck|stalled" << std::endl;
        return 2;
    }
    const std::string ending = argv[3];
    if (ending == "stalled")
        std::atexit([] { hostendings::waitUntil([] { return heldReadReturned.load(); }, std::chrono::seconds(10)); });
    platform::DynamicLibrary plugin;
    if (!plugin.open(argv[1])) {
        std::cerr << plugin.lastError() << std::endl;
        return 1;
    }
    // Loaded after the plug-in's device object exists, as the plug-in's own
    // first configuration would load it; kept loaded until main ends.
    std::unique_ptr<oxtest::VisaDouble> visa;
    if (std::strcmp(library, "builtin") != 0) {
        visa = std::make_unique<oxtest::VisaDouble>(library);
        visa->addResource(argv[2]);
        visa->setReply("+0,\"No error\"\n");
    }
    setConfig = plugin.function<ox_set_config_fn>("ox_set_config");
    if (ending == "late") std::atexit(configureLate);
    document =
        std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<oxautomation version=\"0.0.2\"><device id=\"0\">") +
        "<configuration><item name=\"visa\" caption=\"VISA Resource\" type=\"string\" unit=\"\">" + argv[2] +
        "</item></configuration></device></oxautomation>";
    char error[OXA_ERROR_TEXT_SIZE] = "";
    const sigset_t mask = hostendings::hostMask();
    const int status = setConfig(document.c_str(), error);
    std::cout << "setConfig " << status << " " << error << std::endl;
    if (!hostendings::maskKept(mask, "ox_set_config")) return 4;

    if (ending == "signals") {
        plugin.release();
        return hostendings::signalsHeldForTheHost() ? 0 : 3;
    }
    if (ending == "stuck" || ending == "stalled") {
        if (!visa || !readHeld(*visa, plugin.function<ox_get_value_fn>("ox_get_value"), ending == "stalled")) return 2;
        std::cout << "read held" << std::endl;
        plugin.release();
        return 7;
    }
    if (ending == "exit") std::exit(0);
    if (ending == "unload")
        plugin.close();
    else
        plugin.release();  // loaded to the end, as most hosts leave it
    return 0;
}
