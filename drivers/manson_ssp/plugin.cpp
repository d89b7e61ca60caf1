// The plug-in oxa_manson_ssp: its one device object, built when the plug-in
// is loaded and destroyed when it is unloaded.
#include "drivers/manson_ssp/ssp.h"

namespace {

Manson::Ssp device;

}  // namespace
