// Undo and redo by whole-scene snapshots. The history is bound to the editor
// fields it works on (the scene, the play flag, the status line and the
// selection) when it is built, so its operations take no state arguments.
#pragma once

#include "engine/scene/Scene.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace halvek {

// The editor fields the history reads and writes; they must outlive it.
struct UndoTarget {
    Scene& scene;
    const bool& playing;
    std::string& statusText;
    std::uint64_t& selectedEntityId;
};

class UndoHistory {
public:
    // Undo and redo together never hold more snapshots than this.
    static constexpr std::size_t kMaxSnapshots = 64;

    explicit UndoHistory(UndoTarget target) : target_(target) {}
    UndoHistory(const UndoHistory&) = delete;
    UndoHistory& operator=(const UndoHistory&) = delete;

    // Records the current scene before a change; nothing while playing. Empties
    // the redo side and drops the oldest snapshots beyond the cap.
    void push(std::string label);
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

    std::deque<Scene> undoScenes;
    std::deque<std::string> undoLabels;
    std::deque<Scene> redoScenes;
    std::deque<std::string> redoLabels;

private:
    UndoTarget target_;
};

} // namespace halvek
