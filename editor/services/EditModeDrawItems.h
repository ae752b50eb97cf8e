// Draw items the editor appends for an entity's mesh and for the marker shapes
// of player starts and audio sources, and the day factor of the sky blend.
#pragma once

#include "engine/scene/Entity.h"
#include "render/api/RenderFrame.h"

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>

namespace halvek {

// One item: the mesh (or the built-in box when `mesh` is 0) at the entity's
// transform, with its material or, without one, the editor's default look
// (orange while selected). A non-empty palette becomes the item's bone palette.
void appendMeshEntity(const Entity& entity, bool selected, RenderFrame& frame, std::uint32_t mesh,
                      std::uint32_t texture, const std::vector<glm::mat4>* palette);
// The same item, returned instead of appended: it touches nothing but the
// entity, so items of many entities can be made side by side.
DrawItem meshEntityItem(const Entity& entity, bool selected, std::uint32_t mesh, std::uint32_t texture,
                        const std::vector<glm::mat4>* palette);

// Copies a material's colour, roughness, metallic and emissive values onto a draw item.
void applyMaterial(const MaterialComponent& material, DrawItem& item);

// Two items (body and facing arrow) when the entity has a player start.
void appendPlayerStartMarker(const Entity& entity, RenderFrame& frame, bool selected);

// Four items (body and three sound bars, casting no shadow) when the entity
// has an audio source.
void appendAudioSourceMarker(const Entity& entity, RenderFrame& frame, bool selected);

// 0 at night to 1 in full day for a time of day in hours (not wrapped; the
// curve repeats every 24 hours).
float sunElevationFactor(float hours);

} // namespace halvek
