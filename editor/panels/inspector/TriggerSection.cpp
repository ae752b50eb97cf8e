// Inspector section of a trigger: its shape, event and timing, and the list of
// actions it runs, each action in an id scope of its own.
#include <cstddef>

#include <imgui.h>

#include "editor/panels/inspector/InspectorSections.h"
#include "editor/panels/inspector/InspectorWidgets.h"
#include "editor/state/EditorState.h"

namespace halvek::inspector {

namespace {
// Defaults for a new trigger: an enabled, repeatable box with half extents of 1 (a 2 m cube) that
// fires on player enter. The radius is preset to 1.5 so that switching the shape to Sphere shows a
// usable value. The trigger starts with no actions.
TriggerComponent addedTrigger() {
    TriggerComponent trigger;
    trigger.enabled = true;
    trigger.anyPlayer = true;
    trigger.once = false;
    trigger.serverAuthority = true;
    trigger.shape = TriggerShape::Box;
    trigger.event = TriggerEvent::PlayerEnter;
    trigger.halfExtents = {1.0f, 1.0f, 1.0f};
    trigger.radius = 1.5f;
    trigger.cooldown = 0.0f;
    trigger.actions.clear();
    return trigger;
}

// A new action starts as Play Audio with no target (0), no delay, no offset and full volume. It
// keeps that kind until the combo is changed.
TriggerAction addedAction() {
    TriggerAction action;
    action.kind = TriggerActionKind::PlayAudio;
    action.targetEntityId = 0;
    action.delay = 0.0f;
    action.offset = {0.0f, 0.0f, 0.0f};
    action.volume = 1.0f;
    action.loop = false;
    return action;
}

// The fields of one action; true when its remove button was pressed.
bool drawAction(TriggerAction& action) {
    // The names follow the order of the action kinds that the play simulation switches on (Spawn
    // Entity is kind 0, Play Audio kind 2). The 9 passed to enumCombo below is this array's
    // length.
    static const char* const kKinds[] = {"Spawn Entity",   "Destroy Entity", "Play Audio",
                                         "Stop Audio",     "Enable Entity",  "Disable Entity",
                                         "Fire Trigger",   "Cancel Trigger", "Respawn Player"};
    ImGui::Separator();
    enumCombo("Akce", action.kind, kKinds, 9);
    // The id is edited as a raw 64-bit value, and 0 means no target. With 0, play mode skips
    // destroy, fire and cancel, and Stop Audio falls back to the trigger's own entity.
    ImGui::InputScalar(columnLabel("Target Entity ID"), ImGuiDataType_U64, &action.targetEntityId);
    textField("Asset / prefab / WAV", action.asset, 384);
    textField("Jméno", action.name, 128);
    dragFloat("Delay", action.delay, 0.05f, 0.0f, 3600.0f, "%.2f s");
    // Play mode adds this offset to the trigger entity's position, or to the target's position for
    // audio that has a target.
    dragFloat3("Spawn/audio offset", &action.offset.x, 0.05f, 0.0f, 0.0f, "%.3f");
    sliderFloat("Volume", action.volume, 0.0f, 2.0f, "%.3f");
    // The text after "##" is only part of the widget id; the label shows "Loop".
    ImGui::Checkbox("Loop##action", &action.loop);
    // The caller only records the press. Removing the action here would change the vector that the
    // caller is looping over.
    return ImGui::SmallButton("Odebrat akci");
}

void drawActions(EditorState& state, TriggerComponent& trigger) {
    ImGui::Spacing();
    sectionHeading("Akce");
    // Holds -1 while no action asked to be removed. If several did in one frame, only the last
    // index is erased.
    std::ptrdiff_t removed = -1;
    for (std::size_t i = 0; i < trigger.actions.size(); ++i) {
        // Every action repeats the same labels, so its position gives its widgets ids of their
        // own. Removing an action therefore shifts the ids of the actions after it.
        ImGui::PushID(static_cast<int>(i));
        if (drawAction(trigger.actions[i])) removed = static_cast<std::ptrdiff_t>(i);
        ImGui::PopID();
    }
    // The erase runs after the loop so the loop's indices stay valid. The undo entry is pushed
    // before the list changes, as with every edit in this section.
    if (removed >= 0) {
        state.undoHistory.push("Odebrat Trigger akci");
        trigger.actions.erase(trigger.actions.begin() + removed);
    }
    if (ImGui::Button("+ Přidat akci")) {
        state.undoHistory.push("Přidat Trigger akci");
        trigger.actions.push_back(addedAction());
    }
    // Outside play mode this only explains on the status line that manual firing needs play mode;
    // in play mode the button does nothing here.
    if (buttonOnRow("Vyvolat ručně") && !state.playing) {
        state.statusText = "Ruční trigger se provádí v PLAY režimu";
    }
}
} // namespace

void drawTriggerSection(EditorState& state, Entity& entity) {
    sectionHeading("Trigger / Actions");
    // An entity without a trigger gets only the add button and nothing else of the section.
    if (!entity.trigger) {
        if (ImGui::Button("Přidat Trigger")) {
            state.undoHistory.push("Přidat Trigger");
            entity.trigger = addedTrigger();
        }
        return;
    }
    TriggerComponent& trigger = *entity.trigger;
    ImGui::Checkbox("Trigger aktivní", &trigger.enabled);
    ImGui::Checkbox("Jakýkoliv hráč", &trigger.anyPlayer);
    ImGui::Checkbox("Pouze jednou", &trigger.once);
    ImGui::Checkbox("Server authority", &trigger.serverAuthority);
    static const char* const kShapes[] = {"Box", "Sphere"};
    static const char* const kEvents[] = {"Player Enter", "Player Exit", "Player Interact", "Manual"};
    enumCombo("Trigger shape", trigger.shape, kShapes, 2);
    enumCombo("Událost", trigger.event, kEvents, 4);
    // Only the field of the chosen shape is drawn; the other shape's value is kept unchanged.
    if (trigger.shape == TriggerShape::Box) {
        dragFloat3("Rozměr / half extents", &trigger.halfExtents.x, 0.05f, 0.05f, 10000.0f, "%.3f");
    } else if (trigger.shape == TriggerShape::Sphere) {
        dragFloat("Radius", trigger.radius, 0.05f, 0.05f, 10000.0f, "%.3f");
    }
    dragFloat("Cooldown", trigger.cooldown, 0.05f, 0.0f, 3600.0f, "%.2f s");
    drawActions(state, trigger);
    // This comes last because reset destroys the component that `trigger` refers to, and nothing
    // after this uses that reference.
    if (ImGui::Button("Odebrat Trigger")) {
        state.undoHistory.push("Odebrat Trigger");
        entity.trigger.reset();
    }
}

} // namespace halvek::inspector
