// The plug-ins oxa_keysight_E364xA and oxa_keysight_E364xA_2: one device
// object each, built when the plug-in is loaded and destroyed when it is
// unloaded. The second build differs only in its caption.
#include "drivers/keysight_e364xa/e364xa_table.h"
#include "drivers/keysight_e364xa/keysight_e364xa.h"

namespace {

#if OXA_E364XA_SECOND_BUILD
KeysightE364xA device(keysight_e364xa::secondCaption);
#else
KeysightE364xA device(keysight_e364xa::caption);
#endif

}  // namespace
