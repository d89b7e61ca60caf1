// The plug-ins oxa_itech_6300_6700 and oxa_itech_6333b: their one device
// object, built when the plug-in is loaded and destroyed when it is
// unloaded. CMake names the build (OXA_ITECH_DC_BUILD).
#include "drivers/itech_dc/oxitech_dc.h"

namespace {

OXITechDC device(itech_dc::OXA_ITECH_DC_BUILD);

}  // namespace
