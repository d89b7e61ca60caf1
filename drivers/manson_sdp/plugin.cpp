// The plug-in oxa_manson_sdp: its one device object, built when the plug-in
// is loaded and destroyed when it is unloaded.
#include "drivers/manson_sdp/oxsdp.h"

namespace {

OXSdp device;

}  // namespace
