// The plug-in oxa_spherecontroller: its one device object, built when the
// plug-in is loaded and destroyed when it is unloaded.
#include "drivers/spherecontroller/oxasphere_controller.h"

namespace {

OXASphereController device;

}  // namespace
