// The plug-in oxa_itech_9121_series, the older build for the same meters: its
// one device object, built when the plug-in is loaded and destroyed when it
// is unloaded.
#include "drivers/itech_pm/oxitech_pm.h"

namespace {

OXITechPM device(itech_pm::it9121);

}  // namespace
