// The render frame fill: camera, light, sky, sky bodies, markers, terrain tiles
// and meshes of one frame.
#pragma once

#include "render/api/InputState.h"
#include "render/api/RenderFrame.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace halvek {

struct EditorState;
struct WorldSettings;

// The editor's projection: right-handed, depth -1..1, Y flipped, 60 degrees
// vertical field of view.
glm::mat4 editorProjection(float aspect, float nearPlane, float farPlane);

// Sky colour (alpha 1) of the world at its time of day; the dark fallback when
// the sky is off.
glm::vec4 skyClearColor(const WorldSettings& world);
// Direction the sun light travels at a time of day in hours.
glm::vec3 sunLightDirection(float hours);

// The frame's camera from the player (play mode) or the edit camera.
void writeFrameCamera(EditorState& state, const InputState& input, RenderFrame& frame);
// Everything else the frame draws, then the eviction of unused terrain tiles.
void fillRenderFrame(EditorState& state, RenderFrame& frame);

} // namespace halvek
