// Inspector section of an audio source, with a preview that plays the clip
// from the entity's place and follows edits of volume and pitch at once.
#include <imgui.h>

#include "editor/panels/LabelColumn.h"
#include "editor/panels/inspector/InspectorSections.h"
#include "editor/panels/inspector/InspectorWidgets.h"
#include "editor/play/PlayAudio.h"
#include "editor/state/EditorState.h"

namespace halvek::inspector {

namespace {
// Stops any voice already kept for the entity, loads the clip, starts a voice with the component's
// current values, and records it in activeVoices under the entity id.
void startPreview(EditorState& state, const Entity& entity) {
    // One sound per entity: whatever played for it stops first.
    stopAudioInstance(state, entity.id);
    const AudioSourceComponent& source = *entity.audioSource;
    const std::uint32_t clip = loadAudioClipCached(state, source.clip);
    // A clip id of 0 means the load failed. The earlier voice has already been stopped, so the
    // entity stays silent.
    if (clip == 0) return;
    AudioVoiceParams params;
    params.volume = source.volume;
    params.pitch = source.pitch;
    params.loop = source.loop;
    params.spatial = source.spatial;
    params.position = entity.transform.position;
    params.minDistance = source.minDistance;
    params.maxDistance = source.maxDistance;
    // The parameters are copied when the voice starts. Only position, volume and pitch are pushed
    // again each frame below; loop, spatial and the distances take effect at the next preview.
    const std::uint32_t voice = state.audio.startVoice(clip, params);
    if (voice == 0) return;
    // Only a voice that actually started is recorded, so the per-frame update only reaches live
    // voices.
    state.activeVoices[entity.id] = voice;
    state.statusText = "Audio preview: " + entity.name;
}
} // namespace

void drawAudioSourceSection(EditorState& state, Entity& entity) {
    sectionHeading("Audio Source");
    if (!entity.audioSource) {
        if (ImGui::Button("Přidat Audio Source")) {
            // The undo step is pushed before the component exists, so undoing returns to the
            // entity without a source.
            state.undoHistory.push("Přidat Audio Source");
            entity.audioSource = AudioSourceComponent{"", 1.0f, 1.0f, false, true, true, 0.0f, 0.0f, 1.0f, 24.0f};
        }
        return;
    }
    AudioSourceComponent& source = *entity.audioSource;
    // The clip path is only shown here, not edited; an empty path shows a placeholder.
    textWrapped("%s", source.clip.empty() ? "<žádný WAV>" : source.clip.c_str());
    sliderFloat("Hlasitost", source.volume, 0.0f, 2.0f, "%.2f");
    sliderFloat("Pitch", source.pitch, 0.25f, 2.0f, "%.2f");
    ImGui::Checkbox("Loop", &source.loop);
    ImGui::Checkbox("3D / Spatial", &source.spatial);
    ImGui::Checkbox("Auto Play", &source.autoPlay);
    dragFloat("Odložený start", source.startDelay, 0.05f, 0.0f, 3600.0f, "%.2f s");
    dragFloat("Fade in", source.fadeIn, 0.05f, 0.0f, 60.0f, "%.2f s");
    if (source.spatial) {
        dragFloat("Min vzdálenost", source.minDistance, 0.1f, 0.1f, 100.0f, "%.1f m");
        // The lower bound follows minDistance, so Max cannot be dragged below Min. Raising Min
        // above Max leaves Max unchanged until Max is edited.
        dragFloat("Max vzdálenost", source.maxDistance, 0.5f, source.minDistance, 1000.0f, "%.1f m");
    }
    if (ImGui::Button("▶ Přehrát náhled")) startPreview(state, entity);
    if (buttonOnRow("■ Stop")) stopAudioInstance(state, entity.id);
    // While a voice is recorded for the entity, its position, volume and pitch are sent every
    // frame, so moving the entity or dragging a slider is heard at once.
    if (const auto voice = state.activeVoices.find(entity.id); voice != state.activeVoices.end()) {
        state.audio.setVoicePosition(voice->second, entity.transform.position);
        state.audio.setVoiceVolume(voice->second, source.volume);
        state.audio.setVoicePitch(voice->second, source.pitch);
    }
    if (ImGui::Button("Odebrat Audio Source")) {
        state.undoHistory.push("Odebrat Audio Source");
        // The voice is stopped before the component is removed, so no voice stays recorded for an
        // entity without a source.
        stopAudioInstance(state, entity.id);
        entity.audioSource.reset();
    }
}

} // namespace halvek::inspector
