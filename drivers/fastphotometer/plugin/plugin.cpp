// The plug-in oxa_fastphotometer: its one device object, built when the
// plug-in is loaded and destroyed when it is unloaded.
#include "oxfastphotometer_driver.h"

namespace {

OXFastPhotometerDriver device;

}  // namespace
