// The plug-in oxa_tdklambda: its one device object, built when the plug-in is
// loaded and destroyed when it is unloaded.
#include "drivers/tdklambda/oxtdklambda.h"

namespace {

OXTdkLambda device;

}  // namespace
