/* A host program that ends the way programs end, with the fast photometer
 * plug-in connected over USB:
 *
 *   oxa_exit_usb_host PLUGIN ENDING
 *
 * loads the plug-in, configures it for the photometer with the USB serial
 * number FP0042, waits until it delivers a valid mean, then ends while the
 * link is open: ENDING "return" returns from main, "exit" calls exit,
 * "unload" unloads the plug-in first. Status 0, or 2 when a step failed. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "include/oxautomation.h"

static const char document[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<oxautomation version=\"1.6.0\"><device id=\"0\" name=\"OXFastPhotometer\"><configuration>"
    "<item name=\"serial\">FP0042</item><item name=\"port\">0</item>"
    "<item name=\"tcp_address\"></item><item name=\"tcp_port\">0</item>"
    "<item name=\"mode\">4</item><item name=\"average_samples\">1000</item>"
    "</configuration></device></oxautomation>";

enum { currentMeanValid = 1 };

static int failed(const char* what, const char* text) {
    fprintf(stderr, "usb host: %s: %s\n", what, text ? text : "");
    return 2;
}

int main(int argc, char** argv) {
    if (argc != 3) return failed("usage", "oxa_exit_usb_host PLUGIN return|exit|unload");
    const char* ending = argv[2];
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!plugin) return failed("dlopen", dlerror());
    ox_set_config_fn setConfig = (ox_set_config_fn)dlsym(plugin, "ox_set_config");
    ox_get_value_fn getValue = (ox_get_value_fn)dlsym(plugin, "ox_get_value");
    if (!setConfig || !getValue) return failed("dlsym", "exports missing");

    char errorText[OXA_ERROR_TEXT_SIZE] = "";
    if (setConfig(document, errorText) != 0) return failed("ox_set_config", errorText);
    PointValueLong value;
    memset(&value, 0, sizeof value);
    const struct timespec pause = {0, 10 * 1000 * 1000};
    int tries = 0;
    for (;;) {
        if (getValue(currentMeanValid, &value, errorText) != 0) return failed("ox_get_value", errorText);
        if (value.value == 1.0) break;
        if (++tries == 1000) return failed("ox_get_value", "no valid mean within 10 s");
        nanosleep(&pause, NULL);
    }
    printf("usb host: measuring, ending by %s\n", ending);
    fflush(stdout);

    if (strcmp(ending, "exit") == 0) exit(0);
    if (strcmp(ending, "unload") == 0 && dlclose(plugin) != 0) return failed("dlclose", dlerror());
    return 0;
}
