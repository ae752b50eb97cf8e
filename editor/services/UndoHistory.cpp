// Whole-scene undo and redo.
#include "editor/services/UndoHistory.h"

#include <utility>

namespace halvek {

void UndoHistory::push(std::string label) {
    if (target_.playing) {
        return;
    }
    undoScenes.push_back(target_.scene);
    undoLabels.push_back(std::move(label));
    while (undoScenes.size() > kMaxSnapshots) {
        undoScenes.pop_front();
        undoLabels.pop_front();
    }
    redoScenes.clear();
    redoLabels.clear();
}

void UndoHistory::undo() {
    if (!canUndo()) {
        return;
    }
    // The current scene moves to the redo side whole; the label travels with
    // the change it names.
    redoScenes.push_back(std::move(target_.scene));
    redoLabels.push_back(undoLabels.back());
    target_.scene = std::move(undoScenes.back());
    undoScenes.pop_back();
    target_.statusText = "Undo: " + undoLabels.back();
    undoLabels.pop_back();
    fixSelection();
}

void UndoHistory::redo() {
    if (!canRedo()) {
        return;
    }
    undoScenes.push_back(std::move(target_.scene));
    undoLabels.push_back(redoLabels.back());
    target_.scene = std::move(redoScenes.back());
    redoScenes.pop_back();
    target_.statusText = "Redo: " + redoLabels.back();
    redoLabels.pop_back();
    fixSelection();
}

void UndoHistory::fixSelection() {
    std::uint64_t& selected = target_.selectedEntityId;
    if (selected == 0 || target_.scene.findEntity(selected) != nullptr) {
        return;
    }
    const auto& entities = target_.scene.entities();
    selected = entities.empty() ? 0 : entities.front().id;
}

void UndoHistory::clear() {
    undoScenes.clear();
    undoLabels.clear();
    redoScenes.clear();
    redoLabels.clear();
}

} // namespace halvek
