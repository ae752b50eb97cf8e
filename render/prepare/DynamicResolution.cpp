// Smoothed GPU time against the target, stepping the render scale.
#include "render/prepare/DynamicResolution.h"

#include <algorithm>

namespace halvek {

float DynamicResolution::update(float gpuMs) {
    smoothedMs = smoothedMs * 0.9f + std::max(gpuMs, 0.01f) * 0.1f;
    if (smoothedMs > targetMs * 1.08f) {
        scale -= 0.025f;
    } else if (smoothedMs < targetMs * 0.82f) {
        scale += 0.0125f;
    }
    scale = std::min(std::max(scale, minScale), maxScale);
    return scale;
}

} // namespace halvek
