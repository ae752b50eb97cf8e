// Skinning of imported meshes with bones, with a character's own edits: the
// bone palette from the bind pose and the bone pose overrides, the painted
// skin-weight overrides (baking, lookup, painting, hashing) and CPU skinning
// of single vertices for picking and painting on a posed character.
#pragma once

#include "engine/assets/Vertex.h"
#include "engine/assets/import/MeshAsset.h"
#include "engine/scene/Components.h"

#include <cstddef>
#include <cstdint>
#include <glm/glm.hpp>
#include <vector>

namespace halvek {

class Skinning {
public:
    // One matrix per bone, in bone order, mapping bind space to the posed model
    // space. Parent chains are walked without recursion, so any depth is fine;
    // a cycle in the parent links is broken at the bone first met again.
    static std::vector<glm::mat4> buildPalette(const MeshAsset& mesh, const CharacterComponent& character);
    // The same palette for the first `count` bones only (at most the mesh's),
    // walking just them and their ancestors: a skin drawn with few of its
    // bones costs those bones every frame, not the whole skin.
    static std::vector<glm::mat4> buildPalette(const MeshAsset& mesh, const CharacterComponent& character,
                                               std::size_t count);
    // The bones the mesh's vertices can name: one past the highest joint in
    // any slot (a slot of zero weight included, as the GPU reads it too), at
    // most the mesh's bones; 0 for a mesh without bones.
    static std::size_t bonesInUse(const MeshAsset& mesh);

    // Bakes the character's weight overrides, in list order, into the mesh's
    // vertices (a copy owned by the caller). Overrides naming a vertex or bone
    // the mesh lacks are skipped.
    static void applyWeightOverrides(MeshAsset& mesh, const CharacterComponent& character);
    // Bakes one override into one vertex (the bone must exist in the mesh).
    static void applyWeightOverride(Vertex& vertex, const WeightOverride& weightOverride);

    // The weight of a vertex for a bone: the last override for the pair, else
    // the vertex's own weight for that bone, clamped to 0..1; 0 for a vertex
    // the mesh lacks or a bone the vertex does not use.
    static float weightOverride(const MeshAsset& mesh, const CharacterComponent& character, std::uint32_t vertex,
                                std::uint16_t bone);

    // Stores a painted weight (clamped to 0..1): updates or appends the pair's
    // override, or removes it when the weight is 0.0001 or less.
    static void setWeightOverride(CharacterComponent& character, std::uint32_t vertex, std::uint16_t bone,
                                  float weight);

    // A 64-bit FNV-style hash of the override list, part of the GPU mesh cache key.
    static std::uint64_t weightOverridesHash(const CharacterComponent& character);

    // The vertex moved by the palette, by its positive weights over the joints
    // the palette has; its own position when none applies.
    static glm::vec3 skinnedPosition(const Vertex& vertex, const std::vector<glm::mat4>& palette);
};

} // namespace halvek
