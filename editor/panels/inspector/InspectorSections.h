// The Inspector's sections, each drawn for the selected entity inside its own
// id scope by drawInspectorPanel, in the panel's fixed order. A component
// section shows its add button while the component is missing, else its
// fields and a remove button.
#pragma once

namespace halvek {

struct EditorState;
struct Entity;

namespace inspector {

// Name, transform, mesh and material.
void drawNameSection(EditorState& state, Entity& entity);
void drawTransformSection(EditorState& state, Entity& entity);
void drawMeshSection(EditorState& state, Entity& entity);
void drawMaterialSection(EditorState& state, Entity& entity);

// Terrain with its sculpt and planting tools.
void drawTerrainSection(EditorState& state, Entity& entity);

// Physics, animation, network and AI.
void drawPhysicsSection(EditorState& state, Entity& entity);
void drawAnimationSection(EditorState& state, Entity& entity);
void drawNetworkSection(EditorState& state, Entity& entity);
void drawAiSection(EditorState& state, Entity& entity);

// Player start and vegetation.
void drawPlayerStartSection(EditorState& state, Entity& entity);
void drawVegetationSection(EditorState& state, Entity& entity);

// Audio source with its sound preview.
void drawAudioSourceSection(EditorState& state, Entity& entity);

// Character with the weight-paint settings and the way into the model editor.
void drawCharacterSection(EditorState& state, Entity& entity);

// Trigger with its action list.
void drawTriggerSection(EditorState& state, Entity& entity);

// The "save as prefab" button after a separator.
void drawPrefabSection(EditorState& state, Entity& entity);

} // namespace inspector
} // namespace halvek
