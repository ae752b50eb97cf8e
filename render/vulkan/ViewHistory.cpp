// The view history between frames: previous view-projection, jitter and camera.
#include "render/vulkan/ViewHistory.h"

#include <algorithm>

#include "render/resources/Halton.h"

namespace halvek {

// Under an active upscaler the sub-pixel offset comes from haltonSequence with bases 2 and 3 at
// index jitterIndex_ + 1, minus 0.5. It is then turned into clip space, where the view spans 2
// units across the extent: at width 1920, a 0.25 px jitter gives 0.5/1920 ≈ 0.00026. The max with
// 1 keeps a zero extent from dividing by zero. With no upscaler, both offsets are zero.
void ViewHistory::beginFrame(const RenderFrame& frame, bool upscalerActive, PixelExtent renderExtent) {
    cameraNear_ = frame.nearPlane;
    cameraFar_ = frame.farPlane;
    cameraFov_ = frame.verticalFov;
    if (upscalerActive) {
        const std::uint64_t i = jitterIndex_ + 1;
        pixelJitter_[0] = haltonSequence(i, 2) - 0.5f;
        pixelJitter_[1] = haltonSequence(i, 3) - 0.5f;
        clipJitter_[0] = 2.0f * pixelJitter_[0] / static_cast<float>(std::max(renderExtent.width, 1u));
        clipJitter_[1] = 2.0f * pixelJitter_[1] / static_cast<float>(std::max(renderExtent.height, 1u));
    } else {
        pixelJitter_[0] = pixelJitter_[1] = 0.0f;
        clipJitter_[0] = clipJitter_[1] = 0.0f;
    }
}

// The index moves once per drawn frame, so the next beginFrame takes the next sample.
void ViewHistory::finishFrame(const RenderFrame& frame) {
    previousViewProjection_ = frame.viewProjection;
    previousValid_ = true;
    ++jitterIndex_;
}

void ViewHistory::reset() {
    previousValid_ = false;
    jitterIndex_ = 0;
}

SceneHistory ViewHistory::sceneHistory(const glm::mat4& currentViewProjection) const {
    SceneHistory history;
    // With no previous frame the current matrix stands in, so camera motion reads as zero.
    history.previousViewProjection = previousValid_ ? previousViewProjection_ : currentViewProjection;
    history.clipJitter[0] = clipJitter_[0];
    history.clipJitter[1] = clipJitter_[1];
    history.pixelJitter[0] = pixelJitter_[0];
    history.pixelJitter[1] = pixelJitter_[1];
    return history;
}

VulkanUpscaler::FrameInputs ViewHistory::upscalerInputs(PixelExtent renderExtent) const {
    VulkanUpscaler::FrameInputs inputs;
    inputs.renderExtent = {renderExtent.width, renderExtent.height};
    inputs.frameSeconds = kNominalFrameMs / 1000.0;
    inputs.pixelJitter[0] = pixelJitter_[0];
    inputs.pixelJitter[1] = pixelJitter_[1];
    inputs.cameraNear = cameraNear_;
    inputs.cameraFar = cameraFar_;
    inputs.cameraFov = cameraFov_;
    inputs.historyValid = previousValid_;
    return inputs;
}

} // namespace halvek
