// A model placed from the asset list while its import still runs: it becomes
// an entity, with its undo step, once the worker is done, and a refused model
// leaves neither.
#pragma once

#include <functional>
#include <string>

#include <glm/vec3.hpp>

namespace halvek {

struct EditorState;
struct Entity;

// What the placing tool does to the entity once it is made (foliage gets its
// vegetation settings).
using PlacedEntityAction = std::function<void(EditorState&, Entity&)>;

struct PendingPlacement {
    std::string path;    // the model's file, as the caches know it
    std::string stored;  // the path the entity keeps
    std::string name;
    glm::vec3 point{0.0f};
    PlacedEntityAction placed;
};

} // namespace halvek
