// A program that uses liboxphotometer and ends the way C and C++ programs
// usually end, for host_endings_photometer_test:
//
//   oxa_photometer_exit_host METER ENDING          linked with the library
//   oxa_photometer_exit_host_loaded METER ENDING   loads it with dlopen in
//       main, so that the library (and all it uses) is set up after the
//       host's own clean-up was registered, and torn down before it runs
//
// It opens the meter, configures it (a trace record) and takes a device
// list, then:
//   atexit   releases the meter and walks the list to its end from an atexit
//            routine registered before the library was used;
//   holder   does the same from the destructor of a static holder made
//            before main;
//   open     returns from main with the meter open and the list held; the
//            static holder's destructor then takes a while (a host's slow
//            clean-up), while the meter's thread goes on;
//   signals  checks that the host's signals stay pending while the host's
//            only thread blocks them (the meter's thread blocks them too),
//            then releases the meter; status 3 when they did not.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "include/oxphotometer.h"
#include "tests/host_endings/signals_held.h"
#ifdef OXA_HOST_LOADS_LIBRARY
#include "platform/dynamic_library.h"
#endif

namespace {

struct Library {
    oxpm_init_fn init = nullptr;
    oxpm_release_fn release = nullptr;
    oxpm_config_fn config = nullptr;
    oxpm_list_devices_fn listDevices = nullptr;
    oxpm_next_device_fn nextDevice = nullptr;
};

Library library;

// The meter and list the clean-up releases.
struct Held {
    void* meter = nullptr;
    OXDeviceList* list = nullptr;

    void release(const char* from) {
        if (!meter) return;
        const int status = library.release(meter);
        while (library.nextDevice(&list)) {
        }
        std::cout << "released from " << from << ": " << status << std::endl;
    }
};

Held atexitHeld;

void releaseAtExit() {
    atexitHeld.release("atexit");
}

struct Holder {
    Held held;
    bool slowCleanUp = false;
    ~Holder() {
        held.release("holder");
        if (slowCleanUp) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
};

Holder holder;

bool bind() {
#ifdef OXA_HOST_LOADS_LIBRARY
    platform::DynamicLibrary file;
    if (!file.open(OXPHOTOMETER_LIBRARY)) {
        std::cerr << file.lastError() << std::endl;
        return false;
    }
    library.init = file.function<oxpm_init_fn>("oxpm_init");
    library.release = file.function<oxpm_release_fn>("oxpm_release");
    library.config = file.function<oxpm_config_fn>("oxpm_config");
    library.listDevices = file.function<oxpm_list_devices_fn>("oxpm_list_devices");
    library.nextDevice = file.function<oxpm_next_device_fn>("oxpm_next_device");
    file.release();  // loaded to the end
    return library.init && library.release && library.config && library.listDevices && library.nextDevice;
#else
    library = Library{oxpm_init, oxpm_release, oxpm_config, oxpm_list_devices, oxpm_next_device};
    return true;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " METER atexit|holder|open|signals" << std::endl;
        return 2;
    }
    const char* ending = argv[2];
    if (std::strcmp(ending, "atexit") == 0) std::atexit(releaseAtExit);
    if (!bind()) return 1;

    Held held;
    held.meter = library.init(argv[1]);
    if (!held.meter) {
        std::cerr << "oxpm_init failed" << std::endl;
        return 1;
    }
    library.config(held.meter, 4, 0);
    held.list = library.listDevices();

    if (std::strcmp(ending, "signals") == 0) {
        const bool kept = hostendings::signalsHeldForTheHost();
        held.release("main");
        return kept ? 0 : 3;
    }
    if (std::strcmp(ending, "atexit") == 0)
        atexitHeld = held;
    else if (std::strcmp(ending, "holder") == 0)
        holder.held = held;
    else
        holder.slowCleanUp = true;
    return 0;
}
