// No Direct3D 12 here: the bridge never forms and host staging is taken.
#include "render/multigpu/CrossAdapterBridge.h"

namespace halvek {

bool crossAdapterBridgeAvailable() { return false; }

} // namespace halvek
