#include "ftd2xx.h"

#include <stdlib.h>

namespace platform::d2xx {

std::string libraryName() {
    const char* name = getenv("OXA_FTD2XX_LIBRARY");
    return name && *name ? name : "libftd2xx.so";
}

}  // namespace platform::d2xx
