// One frame's render record: camera, draws, lights, preparation switches and
// the game's own block. Built default for every frame by the run loops.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "render/api/DrawItem.h"
#include "render/api/GameFrameBlock.h"

namespace halvek {

struct RenderFrame {
    glm::mat4 viewProjection{1.0f};
    glm::mat4 skyViewProjection{1.0f};
    glm::vec3 cameraPosition{0.0f, 0.0f, 0.0f};
    std::array<std::int32_t, 4> viewport{0, 0, 0, 0};  // x, y, width, height
    float nearPlane = 0.06f;
    float farPlane = 350.0f;
    float verticalFov = 1.3613568f;
    glm::vec3 lightDirection{-0.35f, -1.0f, -0.25f};
    glm::vec4 clearColor{0.012f, 0.018f, 0.025f, 1.0f};
    std::vector<DrawItem> drawItems;
    std::vector<FrameLight> lights;
    std::string windowTitle;
    bool captureMouse = false;
    std::uint64_t sceneRevision = 0;
    float renderScale = 1.0f;
    float targetFrameMs = 0.0f;
    bool dynamicResolution = true;
    float clusterRange = 200.0f;
    float shadowDistance = 80.0f;
    float drawDistance = 0.0f;  // 0 = unlimited
    float lodDistanceScale = 1.0f;
    float occlusionExemptDistance = 0.0f;
    float occlusionExemptRadius = 100000.0f;
    bool frustumCulling = true;
    bool occlusionCulling = true;
    bool instancing = true;
    bool clusteredLights = true;
    bool levelOfDetail = true;
    bool staticCache = true;
    bool descriptorCache = true;
    bool indirectDraws = true;
    bool parallelPrepare = true;
    bool deviceLocalGeometry = true;

    // The game run loop's block; the renderer never reads it.
    GameFrameBlock game;
};

} // namespace halvek
