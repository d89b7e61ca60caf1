// The plug-in oxa_itech_7300_series: its one device object, built when the
// plug-in is loaded and destroyed when it is unloaded.
#include "drivers/itech_ac/oxitech_ac.h"

namespace {

OXITechAC device;

}  // namespace
