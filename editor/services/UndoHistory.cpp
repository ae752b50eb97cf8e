// Whole-scene undo and redo within a step cap and a memory budget.
#include "editor/services/UndoHistory.h"

#include <utility>
#include <vector>

namespace halvek {
namespace {

// What the allocator adds to each block it hands out (size field and rounding).
constexpr std::size_t kAllocationOverhead = 16;

std::size_t block(std::size_t bytes) { return bytes == 0 ? 0 : bytes + kAllocationOverhead; }

// A copied string lives inside its record up to the short-string capacity and
// takes length + 1 bytes of heap beyond it.
std::size_t heap(const std::string& s) {
    static const std::size_t inPlace = std::string().capacity();
    return s.size() > inPlace ? block(s.size() + 1) : 0;
}

template <typename T>
std::size_t listBlock(const std::vector<T>& v) {
    return block(v.size() * sizeof(T));
}

std::size_t entityHeap(const Entity& e) {
    std::size_t bytes = heap(e.name);
    if (e.mesh) bytes += heap(e.mesh->path);
    if (e.terrain) bytes += heap(e.terrain->sourcePath) + listBlock(e.terrain->stamps);
    if (e.material)
        for (const std::string& t : e.material->textures) bytes += heap(t);
    if (e.animation) bytes += heap(e.animation->clip);
    if (e.ai) bytes += heap(e.ai->profile) + heap(e.ai->mode) + heap(e.ai->persona) + heap(e.ai->memoryKey);
    if (e.audioSource) bytes += heap(e.audioSource->clip);
    if (e.vegetation) bytes += heap(e.vegetation->interaction);
    if (e.character) {
        const CharacterComponent& c = *e.character;
        bytes += heap(c.rigSource) + listBlock(c.skinSlots) + listBlock(c.poseOverrides) + listBlock(c.weightOverrides);
        for (const std::string& s : c.skinSlots) bytes += heap(s);
        for (const BonePoseOverride& p : c.poseOverrides) bytes += heap(p.bone);
    }
    if (e.trigger) {
        bytes += listBlock(e.trigger->actions);
        for (const TriggerAction& a : e.trigger->actions) bytes += heap(a.asset) + heap(a.name);
    }
    return bytes;
}

std::string mebibytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

} // namespace

std::size_t sceneSnapshotBytes(const Scene& scene) {
    std::size_t bytes = sizeof(Scene) + heap(scene.name()) + listBlock(scene.entities());
    bytes += heap(scene.world.sunMesh) + heap(scene.world.moonMesh) + heap(scene.world.starMesh);
    for (const Entity& e : scene.entities()) bytes += entityHeap(e);
    return bytes;
}

void UndoHistory::push(std::string label) {
    if (target_.playing) {
        return;
    }
    clearRedo();
    const std::size_t bytes = sceneSnapshotBytes(target_.scene) + heap(label);
    if (bytes > budget_) {
        // Keeping older steps while this change goes unrecorded would let an
        // undo skip it: the history ends here.
        const bool hadSteps = !undoScenes.empty();
        while (!undoScenes.empty()) dropOldestUndo();
        notice_ = "Undo: krok neuložen, scéna přesahuje limit paměti " + mebibytes(budget_);
        if (hadSteps) notice_ += " (historie zahozena)";
        return;
    }
    undoScenes.push_back(target_.scene);
    undoLabels.push_back(std::move(label));
    undoBytes_.push_back(bytes);
    bytesHeld_ += bytes;
    while (undoScenes.size() > kMaxSnapshots) {
        dropOldestUndo();
    }
    const std::size_t dropped = trimToBudget(true, false);
    if (dropped > 0) {
        notice_ = "Undo: zahozeno nejstarších kroků: " + std::to_string(dropped) + " (limit paměti " +
                  mebibytes(budget_) + ")";
    }
}

void UndoHistory::undo() {
    if (!canUndo()) {
        return;
    }
    // The current scene moves to the redo side whole; the label travels with
    // the change it names.
    const std::size_t currentBytes = sceneSnapshotBytes(target_.scene) + heap(undoLabels.back());
    redoScenes.push_back(std::move(target_.scene));
    redoLabels.push_back(undoLabels.back());
    redoBytes_.push_back(currentBytes);
    bytesHeld_ += currentBytes;
    target_.scene = std::move(undoScenes.back());
    undoScenes.pop_back();
    bytesHeld_ -= undoBytes_.back();
    undoBytes_.pop_back();
    target_.statusText = "Undo: " + undoLabels.back();
    undoLabels.pop_back();
    trimToBudget(false, true);
    fixSelection();
}

void UndoHistory::redo() {
    if (!canRedo()) {
        return;
    }
    const std::size_t currentBytes = sceneSnapshotBytes(target_.scene) + heap(redoLabels.back());
    undoScenes.push_back(std::move(target_.scene));
    undoLabels.push_back(redoLabels.back());
    undoBytes_.push_back(currentBytes);
    bytesHeld_ += currentBytes;
    target_.scene = std::move(redoScenes.back());
    redoScenes.pop_back();
    bytesHeld_ -= redoBytes_.back();
    redoBytes_.pop_back();
    target_.statusText = "Redo: " + redoLabels.back();
    redoLabels.pop_back();
    trimToBudget(true, false);
    fixSelection();
}

std::size_t UndoHistory::trimToBudget(bool keepNewestUndo, bool keepNewestRedo) {
    std::size_t dropped = 0;
    while (bytesHeld_ > budget_ && undoScenes.size() > (keepNewestUndo ? 1u : 0u)) {
        dropOldestUndo();
        ++dropped;
    }
    while (bytesHeld_ > budget_ && redoScenes.size() > (keepNewestRedo ? 1u : 0u)) {
        dropFarthestRedo();
        ++dropped;
    }
    return dropped;
}

void UndoHistory::dropOldestUndo() {
    bytesHeld_ -= undoBytes_.front();
    undoBytes_.pop_front();
    undoScenes.pop_front();
    undoLabels.pop_front();
}

void UndoHistory::dropFarthestRedo() {
    bytesHeld_ -= redoBytes_.front();
    redoBytes_.pop_front();
    redoScenes.pop_front();
    redoLabels.pop_front();
}

void UndoHistory::clearRedo() {
    for (const std::size_t bytes : redoBytes_) bytesHeld_ -= bytes;
    redoBytes_.clear();
    redoScenes.clear();
    redoLabels.clear();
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
    undoBytes_.clear();
    clearRedo();
    bytesHeld_ = 0;
}

} // namespace halvek
