// The Viewport panel: the surface the scene is drawn on, its tools and the
// editor's fly camera.
#pragma once

#include <cstdint>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "render/api/InputState.h"

namespace halvek {

struct EditorState;
struct Entity;
struct TerrainStamp;

void drawViewportPanel(EditorState& state, const InputState& input);
// The focus key and, in edit mode, the fly camera (after the panels).
void updateViewportCamera(EditorState& state, float dt, const InputState& input);

// The ground point under a viewport pixel (counted from the surface's corner),
// seen from the edit camera.
glm::vec3 pickPointUnderMouse(const EditorState& state, const glm::vec2& pointInViewport);

// Metres the brush moves before the next stamp of a stroke.
float sculptStampSpacing(float brushRadius);
// One frame of a sculpt stroke: the first stamp takes the stroke's undo step,
// later ones come every stamp spacing; the release exports the terrain once.
void updateSculptStroke(EditorState& state, bool buttonDown, bool buttonReleased, const glm::vec3& point);
// Adds one stamp at a world point to the terrain entity.
void applySculptStamp(EditorState& state, Entity& terrainEntity, const glm::vec3& point);
// Resident tiles of the terrain that the stamp cannot reach stay valid: they
// take the terrain's new signature instead of being rebuilt.
void keepTilesOutsideStamp(EditorState& state, const Entity& terrainEntity, const TerrainStamp& stamp,
                           std::uint64_t signatureBefore);
// Makes a freshly placed mesh entity a plant: vegetation settings of the
// brush, and a scale and turn derived from its id.
void plantedVegetation(EditorState& state, Entity& entity);

} // namespace halvek
