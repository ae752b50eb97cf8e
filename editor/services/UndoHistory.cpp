// Whole-scene undo and redo within a step cap and a memory budget.
#include "editor/services/UndoHistory.h"

#include <utility>
#include <vector>

namespace halvek {
namespace {

// What the allocator adds to each block it hands out (size field and rounding).
constexpr std::size_t kAllocationOverhead = 16;

std::size_t block(std::size_t bytes) { return bytes == 0 ? 0 : bytes + kAllocationOverhead; }

// What is counted of a string or a list: the length a copy allocates, or the
// capacity a value holds (a scene moved whole keeps its spare room).
enum class Measure { Copy, Held };

// A string lives inside its record up to the short-string capacity and takes
// its length (a copy) or its capacity (what it holds) + 1 bytes of heap beyond it.
std::size_t heap(const std::string& s, Measure measure) {
    static const std::size_t inPlace = std::string().capacity();
    const std::size_t length = measure == Measure::Copy ? s.size() : s.capacity();
    return length > inPlace ? block(length + 1) : 0;
}

template <typename T>
std::size_t listBlock(const std::vector<T>& v, Measure measure) {
    return block((measure == Measure::Copy ? v.size() : v.capacity()) * sizeof(T));
}

std::size_t entityHeap(const Entity& e, Measure m) {
    std::size_t bytes = heap(e.name, m);
    if (e.mesh) bytes += heap(e.mesh->path, m);
    if (e.terrain) bytes += heap(e.terrain->sourcePath, m) + listBlock(e.terrain->stamps, m);
    if (e.material)
        for (const std::string& t : e.material->textures) bytes += heap(t, m);
    if (e.animation) bytes += heap(e.animation->clip, m);
    if (e.ai) bytes += heap(e.ai->profile, m) + heap(e.ai->mode, m) + heap(e.ai->persona, m) + heap(e.ai->memoryKey, m);
    if (e.audioSource) bytes += heap(e.audioSource->clip, m);
    if (e.vegetation) bytes += heap(e.vegetation->interaction, m);
    if (e.character) {
        const CharacterComponent& c = *e.character;
        bytes += heap(c.rigSource, m) + listBlock(c.skinSlots, m) + listBlock(c.poseOverrides, m) +
                 listBlock(c.weightOverrides, m);
        for (const std::string& s : c.skinSlots) bytes += heap(s, m);
        for (const BonePoseOverride& p : c.poseOverrides) bytes += heap(p.bone, m);
    }
    if (e.trigger) {
        bytes += listBlock(e.trigger->actions, m);
        for (const TriggerAction& a : e.trigger->actions) bytes += heap(a.asset, m) + heap(a.name, m);
    }
    return bytes;
}

std::size_t sceneBytes(const Scene& scene, Measure m) {
    std::size_t bytes = sizeof(Scene) + heap(scene.name(), m) + listBlock(scene.entities(), m);
    bytes += heap(scene.world.sunMesh, m) + heap(scene.world.moonMesh, m) + heap(scene.world.starMesh, m);
    for (const Entity& e : scene.entities()) bytes += entityHeap(e, m);
    return bytes;
}

std::string mebibytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

} // namespace

std::size_t sceneSnapshotBytes(const Scene& scene) { return sceneBytes(scene, Measure::Copy); }

std::size_t sceneHeldBytes(const Scene& scene) { return sceneBytes(scene, Measure::Held); }

void UndoHistory::push(std::string label) {
    if (target_.playing) {
        return;
    }
    // A push comes right before the change it records: the snapshot keeps
    // the revision the scene had, the scene about to change gets a new one.
    const std::uint64_t revision = currentRevision();
    if (edits_ != nullptr) noteSceneEdit(*edits_);
    clearRedo();
    // A copy takes the lengths, not the scene's spare room: judged before it is made.
    if (sceneSnapshotBytes(target_.scene) + heap(label, Measure::Copy) > budget_) {
        // Keeping older steps while this change goes unrecorded would let an
        // undo skip it: the history ends here.
        const bool hadSteps = !undoScenes.empty();
        while (!undoScenes.empty()) dropOldestUndo();
        addNotice("Undo: krok neuložen, scéna přesahuje limit paměti " + mebibytes(budget_) +
                  (hadSteps ? " (historie zahozena)" : ""));
        return;
    }
    undoScenes.push_back(target_.scene);
    undoLabels.push_back(std::move(label));
    undoRevisions_.push_back(revision);
    const std::size_t bytes = sceneHeldBytes(undoScenes.back()) + heap(undoLabels.back(), Measure::Held);
    undoBytes_.push_back(bytes);
    bytesHeld_ += bytes;
    std::vector<std::string> capped;
    while (undoScenes.size() > kMaxSnapshots) {
        capped.push_back(undoLabels.front());
        dropOldestUndo();
    }
    if (!capped.empty()) {
        std::string names;
        for (const std::string& name : capped) names += (names.empty() ? "" : ", ") + name;
        addNotice("Undo: zahozeno nejstarších kroků: " + std::to_string(capped.size()) + " (limit " +
                  std::to_string(kMaxSnapshots) + " kroků): " + names);
    }
    const std::size_t dropped = trimToBudget(true, false);
    if (dropped > 0) {
        addNotice("Undo: zahozeno nejstarších kroků: " + std::to_string(dropped) + " (limit paměti " +
                  mebibytes(budget_) + ")");
    }
}

void UndoHistory::addNotice(const std::string& text) {
    // Several pushes in one frame each say what they dropped.
    if (!notice_.empty()) notice_ += " | ";
    notice_ += text;
}

void UndoHistory::undo() {
    if (!canUndo()) {
        return;
    }
    // The current scene moves to the redo side whole; the label travels with
    // the change it names.
    // Moved, the scene keeps every capacity it had: that is what it holds.
    redoScenes.push_back(std::move(target_.scene));
    redoLabels.push_back(undoLabels.back());
    redoRevisions_.push_back(currentRevision());
    const std::size_t currentBytes = sceneHeldBytes(redoScenes.back()) + heap(redoLabels.back(), Measure::Held);
    redoBytes_.push_back(currentBytes);
    bytesHeld_ += currentBytes;
    target_.scene = std::move(undoScenes.back());
    undoScenes.pop_back();
    bytesHeld_ -= undoBytes_.back();
    undoBytes_.pop_back();
    restoredRevision(undoRevisions_.back());
    undoRevisions_.pop_back();
    target_.statusText = "Undo: " + undoLabels.back();
    undoLabels.pop_back();
    trimToBudget(false, true);
    fixSelection();
}

void UndoHistory::redo() {
    if (!canRedo()) {
        return;
    }
    undoScenes.push_back(std::move(target_.scene));
    undoLabels.push_back(redoLabels.back());
    undoRevisions_.push_back(currentRevision());
    const std::size_t currentBytes = sceneHeldBytes(undoScenes.back()) + heap(undoLabels.back(), Measure::Held);
    undoBytes_.push_back(currentBytes);
    bytesHeld_ += currentBytes;
    target_.scene = std::move(redoScenes.back());
    redoScenes.pop_back();
    bytesHeld_ -= redoBytes_.back();
    redoBytes_.pop_back();
    restoredRevision(redoRevisions_.back());
    redoRevisions_.pop_back();
    target_.statusText = "Redo: " + redoLabels.back();
    redoLabels.pop_back();
    trimToBudget(true, false);
    fixSelection();
}

void UndoHistory::restoredRevision(std::uint64_t revision) {
    if (edits_ != nullptr) restoreSceneRevision(*edits_, revision, target_.scene);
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
    undoRevisions_.pop_front();
    undoScenes.pop_front();
    undoLabels.pop_front();
}

void UndoHistory::dropFarthestRedo() {
    bytesHeld_ -= redoBytes_.front();
    redoBytes_.pop_front();
    redoRevisions_.pop_front();
    redoScenes.pop_front();
    redoLabels.pop_front();
}

void UndoHistory::clearRedo() {
    for (const std::size_t bytes : redoBytes_) bytesHeld_ -= bytes;
    redoBytes_.clear();
    redoRevisions_.clear();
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
    undoRevisions_.clear();
    clearRedo();
    bytesHeld_ = 0;
}

} // namespace halvek
