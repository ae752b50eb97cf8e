// Inspector sections of an entity's behaviour in the simulation and on the
// network: rigid body, animation, replication and local AI.
#include <imgui.h>

#include "editor/panels/inspector/InspectorSections.h"
#include "editor/panels/inspector/InspectorWidgets.h"
#include "editor/state/EditorState.h"

namespace halvek::inspector {

// Adding sets extents, radius, height and velocity as well, but this section only edits type,
// collider, mass and gravity.
void drawPhysicsSection(EditorState& state, Entity& entity) {
    sectionHeading(state.tr("section.physics"));
    if (!entity.rigidBody) {
        if (ImGui::Button(state.tr("physics.add"))) {
            RigidBodyComponent body;
            body.bodyType = RigidBodyType::Static;
            body.collider = ColliderShape::Box;
            body.mass = 1.0f;
            body.halfExtents = {0.5f, 0.5f, 0.5f};
            body.radius = 0.5f;
            body.height = 1.0f;
            body.velocity = {0.0f, 0.0f, 0.0f};
            body.useGravity = true;
            entity.rigidBody = body;
        }
        return;
    }
    RigidBodyComponent& body = *entity.rigidBody;
    // enumCombo writes the list index straight into the enum, so the order of these names has to
    // follow the enum's values.
    static const char* const kTypes[] = {"Static", "Dynamic", "Kinematic"};
    static const char* const kColliders[] = {"Box", "Sphere", "Capsule", "Mesh"};
    // The counts 3 and 4 are the lengths of the two name lists.
    enumCombo(state.tr("physics.type"), body.bodyType, kTypes, 3);
    enumCombo(state.tr("physics.collider"), body.collider, kColliders, 4);
    // The clamped minimum of 0.01 keeps mass above zero even for a typed value.
    dragFloat(state.tr("physics.mass"), body.mass, 0.1f, 0.01f, 10000.0f, "%.3f");
    ImGui::Checkbox(state.tr("physics.gravity"), &body.useGravity);
    if (ImGui::Button("Remove Rigid Body")) entity.rigidBody.reset();
}

void drawAnimationSection(EditorState& state, Entity& entity) {
    sectionHeading(state.tr("section.animation"));
    if (!entity.animation) {
        if (ImGui::Button("Add Animation")) entity.animation = AnimationComponent{"", 0.0f, 1.0f, true, true};
        return;
    }
    AnimationComponent& animation = *entity.animation;
    textField("Clip", animation.clip, 192);
    // Both bounds are 0, so speed has no limit, and negative values can also be entered.
    dragFloat("Speed", animation.speed, 0.05f, 0.0f, 0.0f, "%.3f");
    ImGui::Checkbox("Playing", &animation.playing);
    ImGui::Checkbox("Loop", &animation.loop);
    if (ImGui::Button("Remove Animation")) entity.animation.reset();
}

void drawNetworkSection(EditorState& state, Entity& entity) {
    sectionHeading(state.tr("section.network"));
    if (!entity.replication) {
        // The new component starts replicated, with transform replication and server authority on.
        if (ImGui::Button("Add Replication")) entity.replication = ReplicationComponent{true, true, true, 0};
        return;
    }
    ReplicationComponent& replication = *entity.replication;
    ImGui::Checkbox("Replicated", &replication.replicated);
    ImGui::Checkbox("Transform", &replication.replicateTransform);
    ImGui::Checkbox("Server Authority", &replication.serverAuthority);
    if (ImGui::Button("Remove Replication")) entity.replication.reset();
}

void drawAiSection(EditorState& state, Entity& entity) {
    sectionHeading(state.tr("section.ai"));
    if (!entity.ai) {
        if (ImGui::Button("Add AI Component")) entity.ai = AiComponent{true, "qwen15-local", "npc", "", "", 80};
        return;
    }
    AiComponent& ai = *entity.ai;
    ImGui::Checkbox("AI Enabled", &ai.enabled);
    // textField copies the text into a buffer of the given size each frame. A stored value longer
    // than size - 1 bytes (for example 255 for Persona) is cut only when the field is edited.
    textField("AI Profile", ai.profile, 128);
    textField("AI Mode", ai.mode, 64);
    textField("Persona", ai.persona, 256);
    textField("Memory Key", ai.memoryKey, 128);
    // The stored value is rewritten only when the slider moves; it is then clamped to 8..256.
    sliderU32("Max Reply Tokens", ai.maxReplyTokens, 8, 256);
    if (ImGui::Button("Remove AI Component")) entity.ai.reset();
}

} // namespace halvek::inspector
