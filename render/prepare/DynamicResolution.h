// Render-scale controller fed with measured GPU time: drops the scale when
// frames run over target, raises it slowly when they run well under.
#pragma once

namespace halvek {

struct DynamicResolution {
    float targetMs = 6.0f;
    float minScale = 0.65f;
    float maxScale = 1.0f;
    float scale = 1.0f;
    float smoothedMs = 6.0f;

    // Advances by one measured frame and returns the new scale.
    float update(float gpuMs);
};

} // namespace halvek
