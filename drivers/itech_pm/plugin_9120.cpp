// The plug-in oxa_itech_9120_series: its one device object, built when the
// plug-in is loaded and destroyed when it is unloaded.
#include "drivers/itech_pm/oxitech_pm.h"

namespace {

OXITechPM device(itech_pm::it9120);

}  // namespace
