// The plug-in oxa_keysight_34460a: its one device object, built when the
// plug-in is loaded and destroyed when it is unloaded.
#include "drivers/keysight_34460a/keysight_34460a.h"

namespace {

Keysight34460A device;

}  // namespace
