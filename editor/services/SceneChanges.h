// Whether the open scene holds changes its file does not. Every write path of
// the scene (commands, the undo history, the tools, the bridge, panels that
// edit the scene in place) reports its edits as they happen: the title's
// changed mark comes in the frame of the edit, whatever the scene's size.
// Each state of the scene an edit makes gets a revision of its own, and the
// undo history keeps each snapshot's revision beside it: an undo or a redo
// back to the revision last saved takes the mark away in that step, whatever
// the scene's size. Any other way back to the file's content (an edit undone
// by hand) is found by a fingerprint of the text Save would write, taken when
// the scene was opened or last saved: a look spread over frames, run only
// after an edit, never while the scene is unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/scene/Scene.h"

namespace halvek {

struct SceneChanges {
    std::uint64_t savedFingerprint = 0;
    // The title's changed mark.
    bool unsaved = false;
    // Edits reported so far (noteSceneEdit).
    std::uint64_t edits = 0;
    // The revision of the scene as it is now, the one its file holds, and the
    // last one handed out (revisions are never handed out twice).
    std::uint64_t revision = 0;
    std::uint64_t savedRevision = 0;
    std::uint64_t lastRevision = 0;
    // `edits` when the last look ended: nothing to look at again until the next edit.
    std::uint64_t lookedAt = 0;
    // The entity count as last seen: a count that changed is an edit, also
    // one no write path reported.
    std::size_t entityCount = 0;
    // The look that runs over several frames: whether one runs, the edits it
    // started at, the next entity, the fingerprint so far, and the text of
    // one entity (kept for its room).
    bool looking = false;
    std::uint64_t lookFrom = 0;
    std::size_t nextEntity = 0;
    std::uint64_t running = 0;
    std::string scratch;
};

// A hash of the scene's file text (its header, then each entity in order).
std::uint64_t sceneFingerprint(const Scene& scene);

// A hash of the part of the scene a panel edits in place: the header (the
// world settings, the running clock left out) and the entity with the id, when
// there is one. Equal before and after a panel draws when it changed nothing.
std::uint64_t panelPartFingerprint(const Scene& scene, std::uint64_t entityId);

// The scene now matches its file (just opened, saved, or made by the editor itself).
void markSceneSaved(SceneChanges& changes, const Scene& scene);

// An edit of the scene, reported by the path that made it: the mark is on,
// and the scene has a new revision.
void noteSceneEdit(SceneChanges& changes);

// The scene was put back to one of an earlier revision as a whole (an undo or
// a redo restoring its snapshot): the mark goes at once when that is the
// revision its file holds; otherwise it stays, and the look runs again.
void restoreSceneRevision(SceneChanges& changes, std::uint64_t revision, const Scene& scene);

// Looks now, at the whole scene: whether it differs from what was last
// saved. Catches also a change no write path reported.
bool sceneHasUnsavedChanges(SceneChanges& changes, const Scene& scene);

// Once a frame, for the title: a changed entity count is an edit; while the
// mark is on and an edit came since
// the last look, goes on with the look through at most kEntitiesPerFrame
// entities, so a frame's share of it stays small whatever the scene's size.
// A look that ends with the scene equal to its file, no edit reported
// meanwhile, takes the mark away; an edit during a look starts it again.
inline constexpr std::size_t kEntitiesPerFrame = 500;
void refreshSceneChanges(SceneChanges& changes, const Scene& scene);

} // namespace halvek
