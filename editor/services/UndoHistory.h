// Undo and redo by whole-scene snapshots. The history is bound to the editor
// fields it works on (the scene, the play flag, the status line and the
// selection) when it is built, so its operations take no state arguments.
// Besides the step cap it keeps a memory budget: the snapshots it holds never
// add up to more bytes than the budget, the oldest going first.
#pragma once

#include "editor/services/SceneChanges.h"
#include "engine/scene/Scene.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace halvek {

// The editor fields the history reads and writes; they must outlive it.
struct UndoTarget {
    Scene& scene;
    const bool& playing;
    std::string& statusText;
    std::uint64_t& selectedEntityId;
};

// The heap a copy of `scene` takes: the scene record, the entity list and every
// string and list the entities and the world settings own beyond their records
// (a copy allocates exactly the lengths, not the source's spare capacity), each
// allocation with the allocator's bookkeeping.
std::size_t sceneSnapshotBytes(const Scene& scene);

// The heap `scene` holds: the same, every string and list counted by its
// capacity. For a copy that is sceneSnapshotBytes; a scene moved whole into
// the history (the one an undo or a redo leaves) keeps whatever spare room
// its lists grew while it was edited.
std::size_t sceneHeldBytes(const Scene& scene);

class UndoHistory {
public:
    // Undo and redo together never hold more snapshots than this.
    static constexpr std::size_t kMaxSnapshots = 64;
    // Nor more snapshot bytes (what each holds, sceneHeldBytes) than this,
    // unless a budget is given: 1 GiB, about ten steps of a 100,000-entity scene.
    static constexpr std::size_t kMemoryBudget = std::size_t{1} << 30;

    explicit UndoHistory(UndoTarget target, std::size_t memoryBudget = kMemoryBudget)
        : target_(target), budget_(memoryBudget) {}
    UndoHistory(const UndoHistory&) = delete;
    UndoHistory& operator=(const UndoHistory&) = delete;

    // Records the current scene before a change; nothing while playing. Empties
    // the redo side and drops the oldest snapshots beyond the cap and the
    // budget; the notice says how many were dropped and why (the cap's names
    // the steps by their labels). A scene
    // larger than the whole budget is not recorded, and the history before it
    // is dropped too (undo would otherwise skip this change), which the
    // notice says as well.
    void push(std::string label);
    // What the last pushes had to drop, said once: the notice is emptied by
    // taking it. The caller shows it after the command's own status, which
    // the command writes after its push.
    std::string takeNotice() { return std::exchange(notice_, std::string()); }
    // Restores the newest undo snapshot (nothing while playing or when empty).
    void undo();
    // Restores the newest redo snapshot (nothing while playing or when empty).
    void redo();
    // Whether undo or redo would restore a snapshot now (false while playing).
    bool canUndo() const { return !target_.playing && !undoScenes.empty(); }
    bool canRedo() const { return !target_.playing && !redoScenes.empty(); }
    // Keeps the selection pointing at an entity of the current scene.
    void fixSelection();
    // Empties all four queues (a newly opened scene starts without history).
    void clear();
    // Where push, undo and redo report the edits they make (null: nowhere);
    // each snapshot keeps the revision its scene had there.
    void reportEditsTo(SceneChanges* changes) { edits_ = changes; }

    // Bytes the snapshots and labels on both sides hold, and the budget they keep to.
    std::size_t bytesHeld() const { return bytesHeld_; }
    std::size_t memoryBudget() const { return budget_; }
    // A budget for the pushes from now on (the snapshots already held are
    // trimmed to it by the next push).
    void setMemoryBudget(std::size_t bytes) { budget_ = bytes; }

    std::deque<Scene> undoScenes;
    std::deque<std::string> undoLabels;
    std::deque<Scene> redoScenes;
    std::deque<std::string> redoLabels;

private:
    // Drops the oldest undo steps, then the farthest redo steps, until the
    // snapshots fit the budget; the snapshot next to the current scene on the
    // side that just received it is kept, so an undo or a redo never loses
    // the scene it moved away from. Returns how many were dropped.
    std::size_t trimToBudget(bool keepNewestUndo, bool keepNewestRedo);
    void dropOldestUndo();
    void addNotice(const std::string& text);
    void dropFarthestRedo();
    void clearRedo();
    std::uint64_t currentRevision() const { return edits_ != nullptr ? edits_->revision : 0; }
    void restoredRevision(std::uint64_t revision);

    UndoTarget target_;
    SceneChanges* edits_ = nullptr;
    std::size_t budget_;
    std::size_t bytesHeld_ = 0;
    std::string notice_;
    std::deque<std::size_t> undoBytes_;  // sceneSnapshotBytes of each entry, same order
    std::deque<std::size_t> redoBytes_;
    std::deque<std::uint64_t> undoRevisions_;  // the revision of each entry, same order
    std::deque<std::uint64_t> redoRevisions_;
};

} // namespace halvek
