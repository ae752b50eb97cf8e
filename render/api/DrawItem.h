// One draw of a frame and one local light.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace halvek {

struct DrawItem {
    std::uint32_t builtinShape = 0;  // drawn when mesh is not live: 0 box, >= 1 cylinder
    std::uint32_t mesh = 0;
    std::uint32_t texture = 0;
    std::uint32_t texture2 = 0;
    std::uint32_t texture3 = 0;
    glm::mat4 model{1.0f};
    glm::vec4 color{0.5f, 0.5f, 0.5f, 1.0f};
    float roughness = 0.7f;
    float metallic = 0.0f;
    float emissive = 0.0f;
    float materialExtra = 0.0f;
    glm::vec3 boundsCenter{0.0f, 0.0f, 0.0f};
    float boundsRadius = 1.0f;
    std::array<std::uint32_t, 3> lodMeshes{0u, 0u, 0u};
    std::array<float, 3> lodDistances{20.0f, 50.0f, 100.0f};
    bool lodEnabled = true;
    bool isStatic = false;
    bool occluder = false;  // solid throughout its bounding sphere: hides what lies wholly behind it
    bool instanceable = true;
    bool castsShadow = true;
    float shadowWeight = 1.0f;
    std::uint32_t proxyGroup = 0;
    std::uint32_t proxyMesh = 0;
    float drawDistance = 120.0f;
    std::uint32_t itemId = 0;  // written by frame preparation, 1-based
    std::vector<glm::mat4> bonePalette;
    bool sky = false;
};

struct FrameLight {
    glm::vec3 position{0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    glm::vec3 color{0.0f, 0.0f, 0.0f};
    float intensity = 0.0f;
    glm::vec3 direction{0.0f, -1.0f, 0.0f};  // normalised on upload, so never zero
    float extra = 0.0f;
};

} // namespace halvek
