// What a frame carries over to the next: the last view-projection for motion
// vectors, the sub-pixel jitter sequence under temporal upscaling and the
// camera values the upscaler is given.
#pragma once

#include <cstdint>

#include <glm/mat4x4.hpp>

#include "render/api/RenderFrame.h"
#include "render/vulkan/FrameRecords.h"
#include "render/vulkan/VulkanFrameRing.h"
#include "render/vulkan/VulkanUpscaler.h"

namespace halvek {

class ViewHistory {
public:
    // Takes the frame's camera and, under an active upscaler, the next jitter offset.
    void beginFrame(const RenderFrame& frame, bool upscalerActive, PixelExtent renderExtent);
    // Keeps a drawn frame's view-projection and moves the jitter sequence on.
    void finishFrame(const RenderFrame& frame);
    // Forgets the history (a rebuilt swapchain or new upscaler settings).
    void reset();

    SceneHistory sceneHistory(const glm::mat4& currentViewProjection) const;
    VulkanUpscaler::FrameInputs upscalerInputs(PixelExtent renderExtent) const;

private:
    static constexpr float kNominalFrameMs = 16.6667f;

    float cameraNear_ = 0.06f;
    float cameraFar_ = 350.0f;
    float cameraFov_ = 1.3613568f;
    float pixelJitter_[2] = {0.0f, 0.0f};
    float clipJitter_[2] = {0.0f, 0.0f};
    std::uint64_t jitterIndex_ = 0;
    glm::mat4 previousViewProjection_{1.0f};
    bool previousValid_ = false;
};

} // namespace halvek
