// Mesh and marker draw items of the editor's frame.
#include "editor/services/EditModeDrawItems.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace halvek {
namespace {

// This is π / 180.
constexpr float kDegreesToRadians = 0.017453292f;

// Scale is applied before the translation, so size is in world units and the shape stays centred
// on at.
glm::mat4 translateScale(const glm::vec3& at, const glm::vec3& size) {
    return glm::scale(glm::translate(glm::mat4(1.0f), at), size);
}

} // namespace

void applyMaterial(const MaterialComponent& material, DrawItem& item) {
    item.color = material.baseColor;
    item.roughness = material.roughness;
    item.metallic = material.metallic;
    item.emissive = material.emissive;
}

void appendMeshEntity(const Entity& entity, bool selected, RenderFrame& frame, std::uint32_t mesh,
                      std::uint32_t texture, const std::vector<glm::mat4>* palette) {
    frame.drawItems.push_back(meshEntityItem(entity, selected, mesh, texture, palette));
}

DrawItem meshEntityItem(const Entity& entity, bool selected, std::uint32_t mesh, std::uint32_t texture,
                        const std::vector<glm::mat4>* palette) {
    DrawItem item;
    item.builtinShape = 0;
    item.mesh = mesh;
    item.texture = texture;
    // The entity's whole transform places the mesh, unlike the markers below.
    item.model = entity.transform.toMatrix();
    // The palette is copied into the item. An empty or absent palette leaves the item's default.
    if (palette != nullptr && !palette->empty()) {
        item.bonePalette = *palette;
    }
    if (entity.material) {
        applyMaterial(*entity.material, item);
    } else {
        // Without a material, the colour and emissive depend on selection; roughness and metallic
        // do not.
        item.color = selected ? glm::vec4(0.95f, 0.58f, 0.12f, 1.0f) : glm::vec4(0.27f, 0.36f, 0.42f, 1.0f);
        item.roughness = 0.62f;
        item.metallic = 0.18f;
        item.emissive = selected ? 0.15f : 0.0f;
    }
    return item;
}

void appendPlayerStartMarker(const Entity& entity, RenderFrame& frame, bool selected) {
    if (!entity.playerStart) {
        return;
    }
    const glm::vec3 p = entity.transform.position;
    DrawItem look;
    look.color = selected ? glm::vec4(0.15f, 1.0f, 0.35f, 1.0f) : glm::vec4(0.08f, 0.72f, 0.28f, 1.0f);
    look.roughness = 0.35f;
    look.metallic = 0.08f;
    look.emissive = selected ? 0.55f : 0.22f;
    look.lodEnabled = false;

    // Body and arrow start from the same look and differ only in shape and transform.
    DrawItem body = look;
    body.builtinShape = 1;
    body.model = translateScale(p + glm::vec3(0.0f, 0.9f, 0.0f), glm::vec3(0.34f, 0.9f, 0.34f));
    frame.drawItems.push_back(std::move(body));

    // Only the yaw turns the arrow; pitch, roll and scale do not.
    const float yaw = entity.transform.rotationDegrees.y * kDegreesToRadians;
    DrawItem arrow = look;
    arrow.builtinShape = 0;
    glm::mat4 model = glm::translate(
        glm::mat4(1.0f), glm::vec3(p.x + 0.58f * std::sin(yaw), p.y + 1.45f, p.z + 0.58f * std::cos(yaw)));
    model = glm::rotate(model, yaw, glm::vec3(0.0f, 1.0f, 0.0f));
    arrow.model = glm::scale(model, glm::vec3(0.13f, 0.13f, 0.52f));
    frame.drawItems.push_back(std::move(arrow));
}

void appendAudioSourceMarker(const Entity& entity, RenderFrame& frame, bool selected) {
    if (!entity.audioSource) {
        return;
    }
    const glm::vec3 p = entity.transform.position;
    DrawItem look;
    look.color = selected ? glm::vec4(0.3f, 0.82f, 1.0f, 1.0f) : glm::vec4(0.18f, 0.56f, 0.88f, 1.0f);
    look.roughness = 0.35f;
    look.metallic = 0.05f;
    look.emissive = selected ? 0.7f : 0.3f;
    look.lodEnabled = false;
    // Unlike the player-start marker, this marker casts no shadow.
    look.castsShadow = false;

    DrawItem body = look;
    body.builtinShape = 1;
    body.model = translateScale(p + glm::vec3(0.0f, 0.35f, 0.0f), glm::vec3(0.18f, 0.35f, 0.18f));
    frame.drawItems.push_back(std::move(body));

    // The bars line up along world +X whatever the entity's rotation and scale.
    for (int i = 0; i < 3; ++i) {
        DrawItem bar = look;
        bar.builtinShape = 0;
        // The bars sit at x + 0.35, 0.57 and 0.79 beside the body, 0.48 up.
        bar.model = translateScale(glm::vec3(p.x + 0.35f + 0.22f * static_cast<float>(i), p.y + 0.48f, p.z),
                                   glm::vec3(0.08f, 0.04f, 0.04f));
        frame.drawItems.push_back(std::move(bar));
    }
}

// s = sin(2πh/24 − π/2) = −cos(2πh/24), which is −1 at midnight, 0 at 6 and 18, and 1 at noon. The
// factor maps s from −0.12 to 0.2 onto 0..1, so 6:00 gives 0.375, midnight gives 0 and noon is
// clamped to 1.
float sunElevationFactor(float hours) {
    constexpr float pi = 3.14159265f;
    const float s = std::sin(hours / 24.0f * 2.0f * pi - pi / 2.0f);
    return std::clamp((s + 0.12f) / 0.32f, 0.0f, 1.0f);
}

} // namespace halvek
