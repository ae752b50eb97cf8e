// Bone palettes, weight overrides and CPU skinning of single vertices.
#include "engine/sim/Skinning.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <string_view>
#include <unordered_map>

#include <glm/gtc/matrix_transform.hpp>

namespace halvek {

namespace {

// pi / 180 in single precision, the same constant Transform::toMatrix uses.
constexpr float kDegreesToRadians = 0.017453292f;

// Same order as Transform::toMatrix (translate * rotateY * rotateX * rotateZ * scale), built from
// the override's offset, rotation and scale.
glm::mat4 poseMatrix(const BonePoseOverride& pose) {
    glm::mat4 m = glm::translate(glm::mat4(1.0f), pose.offset);
    m = glm::rotate(m, pose.rotationDegrees.y * kDegreesToRadians, glm::vec3(0.0f, 1.0f, 0.0f));
    m = glm::rotate(m, pose.rotationDegrees.x * kDegreesToRadians, glm::vec3(1.0f, 0.0f, 0.0f));
    m = glm::rotate(m, pose.rotationDegrees.z * kDegreesToRadians, glm::vec3(0.0f, 0.0f, 1.0f));
    return glm::scale(m, pose.scale);
}

} // namespace

std::vector<glm::mat4> Skinning::buildPalette(const MeshAsset& mesh, const CharacterComponent& character) {
    return buildPalette(mesh, character, mesh.bones.size());
}

std::size_t Skinning::bonesInUse(const MeshAsset& mesh) {
    if (mesh.bones.empty()) return 0;
    std::uint32_t highest = 0;
    for (const Vertex& v : mesh.vertices) {
        highest = std::max({highest, v.joints[0], v.joints[1], v.joints[2], v.joints[3]});
    }
    // With a highest joint of 7 and a mesh of 5 bones, the result is min(8, 5) = 5.
    return std::min<std::size_t>(std::size_t{highest} + 1, mesh.bones.size());
}

std::vector<glm::mat4> Skinning::buildPalette(const MeshAsset& mesh, const CharacterComponent& character,
                                              std::size_t count) {
    const std::size_t n = mesh.bones.size();
    count = std::min(count, n);
    // A count above the bone count is cut down to it. A mesh without bones or a count of zero
    // gives an empty palette.
    if (count == 0) return {};

    // The first override of each bone name applies; later ones are ignored.
    std::unordered_map<std::string_view, const BonePoseOverride*> poses;
    poses.reserve(character.poseOverrides.size());
    for (const BonePoseOverride& o : character.poseOverrides) poses.emplace(o.bone, &o);

    const auto localOf = [&](std::size_t i) {
        glm::mat4 local = mesh.bones[i].localBind;
        if (!poses.empty()) {
            const auto it = poses.find(mesh.bones[i].name);
            // The pose is multiplied on the right of the bind transform, so it acts in the bone's
            // own bind frame.
            if (it != poses.end()) local = local * poseMatrix(*it->second);
        }
        return local;
    };
    auto parentOf = [&](std::size_t i) -> std::ptrdiff_t {
        const std::int32_t p = mesh.bones[i].parent;
        // A negative, out-of-range or self parent makes the bone a root.
        if (p < 0 || static_cast<std::size_t>(p) >= n || static_cast<std::size_t>(p) == i) return -1;
        return p;
    };

    // Each needed bone's global transform, computed once: the palette's
    // bones in a list, the ancestors past them (rare: parents usually come
    // first) in a map, so the work follows the bones drawn, not the skin.
    // The chain of unfinished ancestors is kept on the heap instead of the
    // call stack, so a crafted chain of any depth cannot overflow it. A bone
    // met again while its chain is still open (a cycle) takes its local
    // transform and counts as done; the chain is then finished from the top,
    // as a recursive walk would.
    enum : std::uint8_t { Unvisited = 0, InProgress = 1, Done = 2 };
    struct Resolved {
        std::uint8_t state = Unvisited;
        glm::mat4 global{1.0f};
    };
    std::vector<Resolved> drawn(count);
    std::unordered_map<std::size_t, Resolved> ancestors;
    // Bones below count live in the vector. Any other index is created in the map, Unvisited, on
    // first use. Map references stay valid as it grows, which the code below relies on when it
    // holds one entry while looking up another.
    const auto at = [&](std::size_t i) -> Resolved& { return i < count ? drawn[i] : ancestors[i]; };
    std::vector<std::size_t> chain;
    for (std::size_t i = 0; i < count; ++i) {
        if (drawn[i].state == Done) continue;
        chain.clear();
        std::size_t cur = i;
        // Climbs from bone i towards its root, marking each bone InProgress. It stops at a root,
        // at a finished parent or at a bone already on the chain.
        for (;;) {
            at(cur).state = InProgress;
            chain.push_back(cur);
            const std::ptrdiff_t p = parentOf(cur);
            if (p < 0) break;
            Resolved& parent = at(static_cast<std::size_t>(p));
            if (parent.state == Done) break;
            // With bone 0's parent 1 and bone 1's parent 0, bone 0 first takes its local transform
            // here. The unwinding then gives global1 = global0 * local1 and redoes bone 0 as
            // global1 * local0.
            if (parent.state == InProgress) {
                parent.global = localOf(static_cast<std::size_t>(p));
                parent.state = Done;
                break;
            }
            cur = static_cast<std::size_t>(p);
        }
        // The chain is finished from its last entry back, so each parent's global is ready before
        // its child's. For bone 3 with parent 1 and root 0, the chain [3, 1, 0] is resolved as 0,
        // then 1, then 3.
        for (std::size_t k = chain.size(); k-- > 0;) {
            const std::size_t b = chain[k];
            const std::ptrdiff_t p = parentOf(b);
            const glm::mat4 local = localOf(b);
            Resolved& bone = at(b);
            bone.global = p >= 0 ? at(static_cast<std::size_t>(p)).global * local : local;
            bone.state = Done;
        }
    }

    std::vector<glm::mat4> palette(count);
    for (std::size_t i = 0; i < count; ++i) palette[i] = drawn[i].global * mesh.bones[i].inverseBind;
    return palette;
}

void Skinning::applyWeightOverride(Vertex& v, const WeightOverride& o) {
    const float w = std::clamp(o.weight, 0.0f, 1.0f);

    int slot = -1;
    for (int k = 0; k < 4; ++k) {
        if (v.joints[k] == o.bone) {
            slot = k;
            break;
        }
    }
    // Without a slot for the bone, the lightest slot is taken over, ties going to the lowest
    // index, and its old weight is dropped.
    if (slot < 0) {
        slot = 0;
        for (int k = 1; k < 4; ++k)
            if (v.weights[k] < v.weights[slot]) slot = k;
        v.joints[slot] = o.bone;
    }

    // The other slots share 1 - w in their old proportions. Weights (0.5, 0.3, 0.2, 0) with slot 0
    // set to 0.8 give rest 0.5 and (0.8, 0.12, 0.08, 0).
    float rest = 0.0f;
    for (int k = 0; k < 4; ++k)
        if (k != slot) rest += std::max(v.weights[k], 0.0f);
    v.weights[slot] = w;
    for (int k = 0; k < 4; ++k) {
        if (k == slot) continue;
        v.weights[k] = rest > 1e-7f ? std::max(v.weights[k], 0.0f) * (1.0f - w) / rest : 0.0f;
    }

    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        v.weights[k] = std::max(v.weights[k], 0.0f);
        sum += v.weights[k];
    }
    // Negative weights are zeroed and the four are renormalized to sum 1. If all are zero, as with
    // w = 0 and no other weight, the vertex falls back to bone 0 at full weight.
    if (sum > 1e-7f) {
        v.weights /= sum;
    } else {
        v.weights = {1.0f, 0.0f, 0.0f, 0.0f};
        v.joints = {0u, 0u, 0u, 0u};
    }
}

void Skinning::applyWeightOverrides(MeshAsset& mesh, const CharacterComponent& character) {
    const std::size_t vertexCount = mesh.vertices.size();
    const std::size_t boneCount = mesh.bones.size();
    for (const WeightOverride& o : character.weightOverrides) {
        if (o.vertex >= vertexCount || o.bone >= boneCount) continue;
        applyWeightOverride(mesh.vertices[o.vertex], o);
    }
}

float Skinning::weightOverride(const MeshAsset& mesh, const CharacterComponent& character, std::uint32_t vertex,
                               std::uint16_t bone) {
    if (vertex >= mesh.vertices.size()) return 0.0f;
    const auto& list = character.weightOverrides;
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->vertex == vertex && it->bone == bone) return std::clamp(it->weight, 0.0f, 1.0f);
    const Vertex& v = mesh.vertices[vertex];
    for (int k = 0; k < 4; ++k)
        if (v.joints[k] == bone) return std::clamp(v.weights[k], 0.0f, 1.0f);
    return 0.0f;
}

void Skinning::setWeightOverride(CharacterComponent& character, std::uint32_t vertex, std::uint16_t bone,
                                 float weight) {
    const float w = std::clamp(weight, 0.0f, 1.0f);
    auto& list = character.weightOverrides;
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const WeightOverride& o) { return o.vertex == vertex && o.bone == bone; });
    // Painting a pair down to 0.0001 or less deletes its override, so weightOverride then reports
    // the vertex's own baked weight.
    if (w > 0.0001f) {
        if (it != list.end())
            it->weight = w;
        else
            list.push_back({vertex, bone, w});
    } else if (it != list.end()) {
        list.erase(it);
    }
}

std::uint64_t Skinning::weightOverridesHash(const CharacterComponent& character) {
    // kPrime and kBasis are the 64-bit FNV prime and offset basis. Each weight's four bytes get
    // their own FNV-1a pass from kBasis, which is then folded into h. List order enters h, so
    // reordering the overrides can change the key.
    constexpr std::uint64_t kPrime = 0x100000001B3ull;
    constexpr std::uint64_t kBasis = 0xCBF29CE484222325ull;
    std::uint64_t h = 0x14650FB0739D0383ull;
    for (const WeightOverride& o : character.weightOverrides) {
        h = (h ^ o.vertex) * kPrime;
        h = (h ^ o.bone) * kPrime;
        const float weight = o.weight == 0.0f ? 0.0f : o.weight;  // -0.0 hashes as +0.0
        const auto bits = std::bit_cast<std::uint32_t>(weight);
        std::uint64_t g = kBasis;
        // Bytes are taken by shifting, low byte first, so the hash does not depend on the
        // machine's byte order.
        for (int b = 0; b < 4; ++b) g = (g ^ ((bits >> (8 * b)) & 0xFFu)) * kPrime;
        h = (h ^ g) * kPrime;
    }
    return h;
}

glm::vec3 Skinning::skinnedPosition(const Vertex& vertex, const std::vector<glm::mat4>& palette) {
    if (palette.empty()) return vertex.position;
    float total = 0.0f;
    glm::vec3 sum(0.0f);
    for (int k = 0; k < 4; ++k) {
        const float w = std::max(vertex.weights[k], 0.0f);
        // !(w > 0) also skips a NaN weight. Joints past the palette, as with a palette built for
        // fewer bones, are skipped too.
        if (!(w > 0.0f) || vertex.joints[k] >= palette.size()) continue;
        total += w;
        sum += w * glm::vec3(palette[vertex.joints[k]] * glm::vec4(vertex.position, 1.0f));
    }
    // Dividing by the weights actually used renormalizes. A vertex with 0.6 on a palette bone and
    // 0.4 on a joint past the palette gets that one bone's transform alone.
    if (!(total > 1e-7f)) return vertex.position;
    return sum / total;
}

} // namespace halvek
