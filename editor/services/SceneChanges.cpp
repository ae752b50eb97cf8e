// The open scene's unsaved changes: reported edits, and the fingerprint of its file text.
#include "editor/services/SceneChanges.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "engine/scene/SceneFormat.h"

namespace halvek {

namespace {
// The time of day runs on by itself while the day-night cycle is on: it is
// no change of the user's, so its field of the world line is left out.
void dropRunningClock(const Scene& scene, std::string& header) {
    if (!scene.world.dayNightCycle) return;
    const std::size_t line = header.find("\nworld=");
    if (line == std::string::npos) return;
    // "world=<sky>|<cycle>|<time of day>|..."
    std::size_t start = line + 7;
    for (int field = 0; field < 2 && start != std::string::npos; ++field) {
        start = header.find('|', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return;
    const std::size_t end = header.find_first_of("|\n", start);
    if (end != std::string::npos) header.erase(start, end - start);
}

std::uint64_t mix(std::uint64_t running, std::uint64_t piece) {
    return (running ^ piece) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
}

std::uint64_t headerHash(const Scene& scene) {
    std::string header = writeSceneHeaderText(scene);
    dropRunningClock(scene, header);
    return std::hash<std::string_view>{}(header);
}

std::uint64_t entityHash(const Entity& entity, std::string& scratch) {
    scratch.clear();
    appendEntityText(scratch, entity);
    return std::hash<std::string_view>{}(scratch);
}

// The entity count closes the fingerprint, so a look cut short differs.
std::uint64_t finish(std::uint64_t running, std::size_t entities) { return mix(running, entities); }
} // namespace

std::uint64_t sceneFingerprint(const Scene& scene) {
    std::string scratch;
    std::uint64_t running = mix(0, headerHash(scene));
    for (const Entity& entity : scene.entities()) running = mix(running, entityHash(entity, scratch));
    return finish(running, scene.entities().size());
}

std::uint64_t panelPartFingerprint(const Scene& scene, std::uint64_t entityId) {
    std::uint64_t running = mix(0, headerHash(scene));
    if (const Entity* entity = scene.findEntity(entityId)) {
        std::string scratch;
        running = mix(running, entityHash(*entity, scratch));
    }
    return running;
}

void markSceneSaved(SceneChanges& changes, const Scene& scene) {
    changes.savedFingerprint = sceneFingerprint(scene);
    changes.savedRevision = changes.revision;
    changes.unsaved = false;
    changes.looking = false;
    changes.lookedAt = changes.edits;
    changes.entityCount = scene.entities().size();
}

void noteSceneEdit(SceneChanges& changes) {
    ++changes.edits;
    changes.revision = ++changes.lastRevision;
    changes.unsaved = true;
}

void restoreSceneRevision(SceneChanges& changes, std::uint64_t revision, const Scene& scene) {
    ++changes.edits;
    changes.revision = revision;
    // The count of the restored scene is no edit of its own.
    changes.entityCount = scene.entities().size();
    changes.unsaved = revision != changes.savedRevision;
    if (!changes.unsaved) {
        changes.looking = false;
        changes.lookedAt = changes.edits;
    }
}

bool sceneHasUnsavedChanges(SceneChanges& changes, const Scene& scene) {
    changes.unsaved = sceneFingerprint(scene) != changes.savedFingerprint;
    changes.looking = false;
    changes.lookedAt = changes.edits;
    changes.entityCount = scene.entities().size();
    return changes.unsaved;
}

void refreshSceneChanges(SceneChanges& changes, const Scene& scene) {
    if (scene.entities().size() != changes.entityCount) {
        changes.entityCount = scene.entities().size();
        noteSceneEdit(changes);
    }
    if (!changes.unsaved) return;
    if (!changes.looking) {
        if (changes.lookedAt == changes.edits) return;
        changes.looking = true;
        changes.lookFrom = changes.edits;
        changes.nextEntity = 0;
    } else if (changes.lookFrom != changes.edits) {
        // An edit meanwhile: what was looked at may have changed.
        changes.lookFrom = changes.edits;
        changes.nextEntity = 0;
    }
    const auto& entities = scene.entities();
    if (changes.nextEntity == 0) changes.running = mix(0, headerHash(scene));
    const std::size_t end = std::min(entities.size(), changes.nextEntity + kEntitiesPerFrame);
    for (std::size_t i = changes.nextEntity; i < end; ++i)
        changes.running = mix(changes.running, entityHash(entities[i], changes.scratch));
    changes.nextEntity = end;
    if (end < entities.size()) return;
    changes.looking = false;
    changes.lookedAt = changes.lookFrom;
    if (finish(changes.running, entities.size()) == changes.savedFingerprint) changes.unsaved = false;
}

} // namespace halvek
