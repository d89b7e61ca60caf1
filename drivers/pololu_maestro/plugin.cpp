// The plug-in oxa_pololu_maestro: its one device object, built when the
// plug-in is loaded and destroyed when it is unloaded.
#include "drivers/pololu_maestro/pololu_maestro.h"

namespace {

Pololu::PololuMaestro device;

}  // namespace
