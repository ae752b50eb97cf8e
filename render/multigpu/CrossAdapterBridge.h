// The cross-adapter VRAM bridge between two GPUs (a Direct3D 12 shared
// texture on Windows). This platform has no Direct3D 12 or DXGI, so the bridge
// reports itself unavailable and the split frame composes through host memory.
#pragma once

namespace halvek {

// Whether a DXGI factory (and so the bridge) can be made on this platform.
bool crossAdapterBridgeAvailable();

} // namespace halvek
