// Skinning: bone palettes (pose overrides, broken parent links, cycles and
// very deep chains), weight overrides, their hash, CPU skinning, and an
// imported rigged model.
#include "engine/sim/Skinning.h"

#include "engine/assets/import/MeshImporter.h"
#include "engine/scene/Transform.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace halvek {
namespace {

Bone bone(const std::string& name, std::int32_t parent, glm::vec3 offset) {
    Bone b;
    b.name = name;
    b.parent = parent;
    // The local bind is a pure translation, and inverseBind keeps its default.
    b.localBind = glm::translate(glm::mat4(1.0f), offset);
    return b;
}

// glm is column-major, so column 3 holds a matrix's translation.
glm::vec3 translation(const glm::mat4& m) { return glm::vec3(m[3]); }

// The loops index a[c][r] as column, then row, as glm stores them.
void expectNear(const glm::mat4& a, const glm::mat4& b, const std::string& what, float eps = 1e-5f) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(a[c][r], b[c][r], eps) << what << " [" << c << "][" << r << "]";
}

BonePoseOverride pose(const std::string& name, glm::vec3 offset, glm::vec3 rotation = {0, 0, 0},
                      glm::vec3 scale = {1, 1, 1}) {
    BonePoseOverride p;
    p.bone = name;
    p.offset = offset;
    p.rotationDegrees = rotation;
    p.scale = scale;
    return p;
}

TEST(SkinningPalette, BindPoseAndParents) {
    MeshAsset mesh;
    // A mesh with no bones gives an empty palette.
    EXPECT_TRUE(Skinning::buildPalette(mesh, CharacterComponent{}).empty());

    // A child listed before its parent, a parent past the end, a bone that is
    // its own parent: the last two count as roots.
    mesh.bones = {bone("hand", 1, {0, 0, 1}), bone("arm", 2, {0, 2, 0}), bone("root", -1, {1, 0, 0}),
                  bone("stray", 99, {0, 5, 0}), bone("self", 4, {0, 0, 7})};
    // The hand's global bind is root (1,0,0) + arm (0,2,0) + hand (0,0,1) = (1,2,1); an inverse
    // bind of (-1,-2,-1) cancels it, so its palette entry, global times inverse bind, is the
    // identity.
    mesh.bones[0].inverseBind = glm::translate(glm::mat4(1.0f), glm::vec3(-1, -2, -1));
    const auto palette = Skinning::buildPalette(mesh, CharacterComponent{});
    ASSERT_EQ(palette.size(), 5u);
    EXPECT_EQ(translation(palette[2]), glm::vec3(1, 0, 0));
    // The arm takes its parent root's translation plus its own: (1,0,0) + (0,2,0).
    EXPECT_EQ(translation(palette[1]), glm::vec3(1, 2, 0));
    expectNear(palette[0], glm::mat4(1.0f), "global x inverse bind of the hand");
    // The parent index 99 past the end and the self-parented bone keep only their local binds, as
    // roots do.
    EXPECT_EQ(translation(palette[3]), glm::vec3(0, 5, 0));
    EXPECT_EQ(translation(palette[4]), glm::vec3(0, 0, 7));
}

TEST(SkinningPalette, PoseOverrides) {
    MeshAsset mesh;
    mesh.bones = {bone("root", -1, {0, 1, 0}), bone("arm", 0, {0, 2, 0})};
    const BonePoseOverride turn = pose("arm", {0.5f, 0, 0}, {10, 90, -20}, {1, 2, 1});
    const struct {
        const char* what;
        std::vector<BonePoseOverride> overrides;
        glm::mat4 expectedArm;
    } cases[] = {
        {"none", {}, mesh.bones[0].localBind * mesh.bones[1].localBind},
        {"name matches no bone", {pose("Arm", {5, 5, 5}), pose("arm ", {5, 5, 5})},
         mesh.bones[0].localBind * mesh.bones[1].localBind},
        // The override is applied after the bind transform, built like an
        // entity transform: translate, rotate y, x, z, then scale.
        {"one override", {turn},
         mesh.bones[0].localBind * mesh.bones[1].localBind *
             Transform{turn.offset, turn.rotationDegrees, turn.scale}.toMatrix()},
        {"only the first of two applies", {turn, pose("arm", {9, 9, 9})},
         mesh.bones[0].localBind * mesh.bones[1].localBind *
             Transform{turn.offset, turn.rotationDegrees, turn.scale}.toMatrix()},
    };
    for (const auto& c : cases) {
        CharacterComponent character;
        character.poseOverrides = c.overrides;
        const auto palette = Skinning::buildPalette(mesh, character);
        expectNear(palette[1], c.expectedArm, c.what);
        // Overrides on the arm never change the root's entry.
        EXPECT_EQ(translation(palette[0]), glm::vec3(0, 1, 0)) << c.what;
    }

    // Posing the parent moves the child with it.
    CharacterComponent lift;
    lift.poseOverrides = {pose("root", {0, 3, 0})};
    // Lifting the root by 3 puts it at y 4, and the arm at 4 + 2 = 6.
    EXPECT_EQ(translation(Skinning::buildPalette(mesh, lift)[1]), glm::vec3(0, 6, 0));
}

TEST(SkinningPalette, CyclesAreBrokenWhereTheWalkMeetsThem) {
    // Bone 0 names bone 1 as parent and bone 1 names bone 0. The walk starts
    // at bone 0, reaches bone 1 and finds bone 0 again in progress: bone 0
    // counts as a root for bone 1, then finishes below bone 1.
    MeshAsset mesh;
    // Bone c names b as parent, so it hangs below b's entry: la * lb * lc.
    mesh.bones = {bone("a", 1, {1, 0, 0}), bone("b", 0, {0, 1, 0}), bone("c", 1, {0, 0, 1})};
    const auto palette = Skinning::buildPalette(mesh, CharacterComponent{});
    ASSERT_EQ(palette.size(), 3u);
    const glm::mat4& la = mesh.bones[0].localBind;
    const glm::mat4& lb = mesh.bones[1].localBind;
    const glm::mat4& lc = mesh.bones[2].localBind;
    expectNear(palette[1], la * lb, "b");
    expectNear(palette[0], la * lb * la, "a");
    expectNear(palette[2], la * lb * lc, "c");

    // A ring of many bones is walked without running out of stack either.
    MeshAsset ring;
    const std::int32_t n = 100000;
    // Bone i names i + 1 as parent and the last names bone 0, closing the ring.
    for (std::int32_t i = 0; i < n; ++i) ring.bones.push_back(bone("r", (i + 1) % n, {0, 1, 0}));
    const auto ringPalette = Skinning::buildPalette(ring, CharacterComponent{});
    ASSERT_EQ(ringPalette.size(), static_cast<std::size_t>(n));
    // The walk from bone 0 runs round the ring back to bone 0, which counts as
    // a root for bone n - 1 and then ends up below bone 1.
    EXPECT_EQ(translation(ringPalette[n - 1]).y, 2.0f);
    // Each step back round the ring adds 1, so bone k sits at n + 1 - k: bone 1 at n.
    EXPECT_EQ(translation(ringPalette[1]).y, static_cast<float>(n));
    EXPECT_EQ(translation(ringPalette[0]).y, static_cast<float>(n + 1));
}

TEST(SkinningPalette, VeryDeepChainsDoNotOverflowTheStack) {
    // A crafted file can chain any number of bones; a recursive walk would
    // run out of stack long before these depths.
    const std::int32_t n = 300000;
    for (bool childrenFirst : {false, true}) {
        MeshAsset mesh;
        mesh.bones.reserve(n);
        for (std::int32_t i = 0; i < n; ++i) {
            // Children first: each bone's parent is the next one and the last is the root.
            // Otherwise each parent is the previous bone and bone 0 is the root (parent -1).
            const std::int32_t parent = childrenFirst ? (i + 1 < n ? i + 1 : -1) : i - 1;
            std::string name = "b";
            name += std::to_string(i);
            mesh.bones.push_back(bone(name, parent, {0, 1, 0}));
        }
        CharacterComponent character;
        // The override always lands on the root bone of the chain and lifts everything below it by
        // 2.
        character.poseOverrides = {pose(childrenFirst ? "b299999" : "b0", {0, 2, 0})};
        const auto palette = Skinning::buildPalette(mesh, character);
        ASSERT_EQ(palette.size(), static_cast<std::size_t>(n));
        const std::size_t deepest = childrenFirst ? 0 : n - 1;
        // n bones each 1 up give y = n at the far end, plus the root's override of 2.
        EXPECT_EQ(translation(palette[deepest]).y, static_cast<float>(n + 2)) << childrenFirst;
    }
}

// A character's palette holds the bones its vertices name: the full
// palette's first entries, whatever order parents come in (a parent past
// them, a cycle, a pose override), walking only those bones and their
// ancestors.
TEST(SkinningPalette, PaletteOfTheBonesInUseIsTheFullOnesStart) {
    const struct {
        const char* what;
        std::vector<Bone> bones;
    } cases[] = {
        {"parents after their children",
         {bone("hand", 1, {0, 0, 1}), bone("arm", 3, {0, 2, 0}), bone("stray", 99, {0, 5, 0}),
          bone("root", -1, {1, 0, 0})}},
        {"a cycle", {bone("a", 1, {1, 0, 0}), bone("b", 0, {0, 1, 0}), bone("c", 1, {0, 0, 1})}},
        {"parents first", {bone("root", -1, {1, 0, 0}), bone("arm", 0, {0, 2, 0}), bone("hand", 1, {0, 0, 1})}},
    };
    CharacterComponent character;
    character.poseOverrides = {pose("arm", {0, 0, 3}, {0, 45, 0})};
    for (const auto& c : cases) {
        MeshAsset mesh;
        mesh.bones = c.bones;
        const auto full = Skinning::buildPalette(mesh, character);
        // count runs one past the bone count to show that a larger request is cut to the bones
        // that exist.
        for (std::size_t count = 0; count <= mesh.bones.size() + 1; ++count) {
            const std::string what = std::string(c.what) + ", " + std::to_string(count) + " bones";
            // The third argument limits the palette to its first count bones; each entry must
            // match the full palette even when a parent lies outside that range.
            const auto part = Skinning::buildPalette(mesh, character, count);
            ASSERT_EQ(part.size(), std::min(count, mesh.bones.size())) << what;
            for (std::size_t i = 0; i < part.size(); ++i) expectNear(part[i], full[i], what);
        }
    }
}

TEST(SkinningPalette, BonesInUseAreThoseTheVerticesName) {
    // Each vertex puts weight 1 on its first slot; the bones are default-constructed, since only
    // their count matters.
    const auto meshOf = [](std::size_t bones, std::vector<glm::uvec4> joints) {
        MeshAsset mesh;
        mesh.bones.resize(bones);
        for (const glm::uvec4& j : joints) {
            Vertex v;
            v.joints = j;
            v.weights = {1, 0, 0, 0};
            mesh.vertices.push_back(v);
        }
        return mesh;
    };
    const struct {
        const char* what;
        MeshAsset mesh;
        std::size_t inUse;
    } cases[] = {
        {"no bones", meshOf(0, {{0, 0, 0, 0}}), 0},
        {"no vertices", meshOf(4, {}), 1},
        {"three of a skin of a million", meshOf(1'000'000, {{0, 1, 0, 0}, {2, 0, 1, 0}}), 3},
        {"a slot of zero weight counts", meshOf(9, {{0, 0, 0, 6}}), 7},
        {"joints past the skin end at it", meshOf(2, {{5, 0, 0, 0}}), 2},
    };
    // The result is computed from the joint indices alone.
    for (const auto& c : cases) EXPECT_EQ(Skinning::bonesInUse(c.mesh), c.inUse) << c.what;
}

Vertex vertex(glm::uvec4 joints, glm::vec4 weights, glm::vec3 position = {0, 0, 0}) {
    Vertex v;
    v.position = position;
    v.joints = joints;
    v.weights = weights;
    return v;
}

// The aggregate fields are vertex, bone and weight, in that order.
WeightOverride paint(std::uint32_t vertex, std::uint16_t bone, float weight) { return {vertex, bone, weight}; }

TEST(SkinningWeights, ApplyOverrides) {
    const struct {
        const char* what;
        Vertex start;
        std::vector<WeightOverride> overrides;
        glm::uvec4 joints;
        glm::vec4 weights;
    } cases[] = {
        {"weight 1 for an unused bone replaces the lowest slot",
         vertex({0, 1, 2, 3}, {0.4f, 0.3f, 0.2f, 0.1f}), {paint(0, 5, 1.0f)}, {0, 1, 2, 5}, {0, 0, 0, 1}},
        {"a used bone keeps its slot; the others share the rest",
         vertex({0, 1, 2, 3}, {0.4f, 0.3f, 0.2f, 0.1f}), {paint(0, 1, 0.5f)}, {0, 1, 2, 3},
         {0.4f * 0.5f / 0.7f, 0.5f, 0.2f * 0.5f / 0.7f, 0.1f * 0.5f / 0.7f}},
        {"ties keep the lower slot", vertex({0, 1, 2, 3}, {0.5f, 0.5f, 0, 0}), {paint(0, 6, 0.5f)}, {0, 1, 6, 3},
         {0.25f, 0.25f, 0.5f, 0}},
        {"weight above 1 is clamped", vertex({0, 0, 0, 0}, {1, 0, 0, 0}), {paint(0, 2, 7.0f)}, {0, 2, 0, 0},
         {0, 1, 0, 0}},
        {"nothing left anywhere resets the vertex", vertex({4, 0, 0, 0}, {1, 0, 0, 0}), {paint(0, 4, -1.0f)},
         {0, 0, 0, 0}, {1, 0, 0, 0}},
        {"negative weights are floored", vertex({0, 1, 2, 3}, {0.5f, -0.5f, 0.5f, 0}), {paint(0, 3, 0.5f)},
         {0, 1, 2, 3}, {0.25f, 0, 0.25f, 0.5f}},
        {"overrides apply in list order", vertex({0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}),
         {paint(0, 1, 1.0f), paint(0, 1, 0.25f)}, {0, 1, 0, 0}, {0, 1, 0, 0}},
        {"vertex out of range is skipped", vertex({0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}), {paint(1, 1, 1.0f)},
         {0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}},
        {"bone out of range is skipped", vertex({0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}), {paint(0, 8, 1.0f)},
         {0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}},
    };
    for (const auto& c : cases) {
        MeshAsset mesh;
        // Eight bones make bone index 8 just out of range, and the single vertex makes vertex
        // index 1 out of range.
        mesh.bones.resize(8);
        mesh.vertices = {c.start};
        CharacterComponent character;
        character.weightOverrides = c.overrides;
        Skinning::applyWeightOverrides(mesh, character);
        EXPECT_EQ(mesh.vertices[0].joints, c.joints) << c.what;
        // Weights are compared with a tolerance because the shared rest comes from division.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(mesh.vertices[0].weights[k], c.weights[k], 1e-6f) << c.what;
    }
}

TEST(SkinningWeights, LookupAndPainting) {
    MeshAsset mesh;
    mesh.bones.resize(4);
    // The second vertex's stored weight of 1.5 is read back clamped to 1.
    mesh.vertices = {vertex({0, 2, 0, 0}, {0.75f, 0.25f, 0, 0}), vertex({1, 0, 0, 0}, {1.5f, 0, 0, 0})};
    CharacterComponent c;
    EXPECT_EQ(Skinning::weightOverride(mesh, c, 0, 2), 0.25f);  // the vertex's own
    EXPECT_EQ(Skinning::weightOverride(mesh, c, 0, 3), 0.0f);   // no slot for the bone
    EXPECT_EQ(Skinning::weightOverride(mesh, c, 1, 1), 1.0f);   // clamped
    EXPECT_EQ(Skinning::weightOverride(mesh, c, 2, 0), 0.0f);   // no such vertex

    // A new override is appended, and its weight is clamped into 0 to 1 (2.0 is stored as 1.0).
    Skinning::setWeightOverride(c, 0, 2, 0.6f);
    Skinning::setWeightOverride(c, 1, 3, 2.0f);
    ASSERT_EQ(c.weightOverrides.size(), 2u);
    EXPECT_EQ(c.weightOverrides[1].weight, 1.0f);
    EXPECT_EQ(Skinning::weightOverride(mesh, c, 0, 2), 0.6f);
    Skinning::setWeightOverride(c, 0, 2, 0.3f);  // updated in place
    ASSERT_EQ(c.weightOverrides.size(), 2u);
    EXPECT_EQ(c.weightOverrides[0].weight, 0.3f);

    // The last matching override in the list wins a lookup.
    c.weightOverrides.push_back(paint(0, 2, 0.9f));
    EXPECT_EQ(Skinning::weightOverride(mesh, c, 0, 2), 0.9f);
    c.weightOverrides.pop_back();

    // Painting a weight of 0.0001 or less removes the override, keeping order.
    Skinning::setWeightOverride(c, 0, 2, 0.00005f);
    ASSERT_EQ(c.weightOverrides.size(), 1u);
    EXPECT_EQ(c.weightOverrides[0].vertex, 1u);
    EXPECT_EQ(Skinning::weightOverride(mesh, c, 0, 2), 0.25f);
    // 0.0001 is at the removal threshold, and there is no override for (0, 2) left to remove.
    Skinning::setWeightOverride(c, 0, 2, 0.0001f);  // nothing to remove
    // A negative weight is at or below the threshold, so the (1, 3) override is removed and the
    // list becomes empty.
    Skinning::setWeightOverride(c, 1, 3, -4.0f);
    EXPECT_TRUE(c.weightOverrides.empty());
}

TEST(SkinningWeights, OverrideHash) {
    const struct {
        std::vector<WeightOverride> overrides;
        std::uint64_t expected;
    } cases[] = {
        {{}, 0x14650FB0739D0383ull},
        {{paint(3, 1, 0.5f)}, 0xb4ef626379013811ull},
        {{paint(0, 0, 1.0f), paint(7, 2, 0.25f)}, 0x3e9c7c16d36be759ull},
        {{paint(70000, 65535, 0.0f)}, 0x3fe39e2bdf3f9d95ull},
        {{paint(70000, 65535, -0.0f)}, 0x3fe39e2bdf3f9d95ull},  // -0.0 hashes as +0.0
    };
    // The expected values are pinned, so any change to what the hash reads, or in what order,
    // shows up here; an empty list still has a nonzero hash.
    for (const auto& c : cases) {
        CharacterComponent character;
        character.weightOverrides = c.overrides;
        EXPECT_EQ(Skinning::weightOverridesHash(character), c.expected) << c.overrides.size();
    }
    CharacterComponent swapped;
    swapped.weightOverrides = {paint(7, 2, 0.25f), paint(0, 0, 1.0f)};
    // The same two overrides in swapped order give a different hash, so order counts.
    EXPECT_NE(Skinning::weightOverridesHash(swapped), 0x3e9c7c16d36be759ull);
}

TEST(SkinningVertices, SkinnedPosition) {
    const std::vector<glm::mat4> palette = {glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0)),
                                            glm::translate(glm::mat4(1.0f), glm::vec3(0, 2, 0))};
    const struct {
        const char* what;
        Vertex v;
        bool emptyPalette;
        glm::vec3 expected;
    } cases[] = {
        {"empty palette gives the bind position", vertex({0, 0, 0, 0}, {1, 0, 0, 0}, {3, 3, 3}), true, {3, 3, 3}},
        {"one bone", vertex({1, 0, 0, 0}, {1, 0, 0, 0}, {3, 3, 3}), false, {3, 5, 3}},
        {"blend of two", vertex({0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}, {0, 0, 0}), false, {0.5f, 1, 0}},
        {"weights are divided by their total", vertex({0, 1, 0, 0}, {2, 2, 0, 0}, {0, 0, 0}), false, {0.5f, 1, 0}},
        {"joints past the palette are left out", vertex({5, 1, 0, 0}, {0.5f, 0.5f, 0, 0}, {0, 0, 0}), false, {0, 2, 0}},
        {"negative weights are left out", vertex({0, 1, 0, 0}, {-1, 1, 0, 0}, {0, 0, 0}), false, {0, 2, 0}},
        {"no usable weight gives the bind position", vertex({9, 9, 0, 0}, {0.5f, 0.5f, 0, 0}, {4, 0, 0}), false, {4, 0, 0}},
    };
    for (const auto& c : cases) {
        const glm::vec3 p = Skinning::skinnedPosition(c.v, c.emptyPalette ? std::vector<glm::mat4>{} : palette);
        EXPECT_NEAR(glm::distance(p, c.expected), 0.0f, 1e-6f) << c.what;
    }
}

TEST(SkinningImported, RiggedModelWithoutOverridesKeepsItsBindPositions) {
    // The same three-bone rig is loaded from each of three formats and must behave the same in
    // each.
    const std::string fixtures = halvek::test::sourceDir() + "/tests/engine/assets/import/fixtures/";
    for (const char* file : {"rigged.gltf", "rigged.glb", "rigged.fbx"}) {
        const MeshAsset mesh = MeshImporter::load(fixtures + file);
        ASSERT_EQ(mesh.bones.size(), 3u) << file;
        CharacterComponent character;
        const auto palette = Skinning::buildPalette(mesh, character);
        ASSERT_EQ(palette.size(), 3u);
        // Weight overrides are applied to a copy, leaving the loaded mesh as the reference for
        // bind positions.
        MeshAsset baked = mesh;
        Skinning::applyWeightOverrides(baked, character);
        for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
            const glm::vec3 p = Skinning::skinnedPosition(baked.vertices[i], palette);
            // With no overrides each skinned vertex must land on its bind position, within 1e-4
            // for import rounding.
            ASSERT_LT(glm::distance(p, mesh.vertices[i].position), 1e-4f) << file << " vertex " << i;
        }

        // Bending the spine moves the top of the column and not its foot.
        character.poseOverrides = {pose("Spine", {0, 0, 0}, {0, 0, 45})};
        const auto bent = Skinning::buildPalette(mesh, character);
        bool topMoved = false;
        for (const Vertex& v : mesh.vertices) {
            const glm::vec3 p = Skinning::skinnedPosition(v, bent);
            // Vertices at the foot (y below 0.01) must not move; only one at the top (y above
            // 2.99) has to move by more than 0.5.
            if (v.position.y < 0.01f) {
                EXPECT_LT(glm::distance(p, v.position), 1e-4f) << file;
            }
            if (v.position.y > 2.99f && glm::distance(p, v.position) > 0.5f) topMoved = true;
        }
        EXPECT_TRUE(topMoved) << file;
    }
}

// A model from Blender's FBX exporter (fixtures/make_blender_rig.py): the
// armature node is moved, turned and scaled by the exporter's unit conversion,
// the mesh node has a transform of its own. Without overrides every vertex
// stays where it is; bending the middle bone moves the top and not the foot.
TEST(SkinningImported, BlenderFbxWithNodeTransformsKeepsItsBindPositions) {
    const MeshAsset mesh =
        MeshImporter::load(halvek::test::sourceDir() + "/tests/engine/assets/import/fixtures/blender_rig.fbx");
    ASSERT_EQ(mesh.bones.size(), 3u);
    EXPECT_EQ(mesh.bones[0].name, "Root");
    EXPECT_EQ(mesh.bones[1].name, "Mid");
    EXPECT_EQ(mesh.bones[2].name, "Tip");
    EXPECT_EQ(mesh.bones[1].parent, 0);
    EXPECT_EQ(mesh.bones[2].parent, 1);
    // The bounds diagonal scales every tolerance, because the import changes the model's units.
    const float size = glm::distance(mesh.boundsMin, mesh.boundsMax);
    ASSERT_GT(size, 0.0f);

    CharacterComponent character;
    const auto palette = Skinning::buildPalette(mesh, character);
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        const glm::vec3 p = Skinning::skinnedPosition(mesh.vertices[i], palette);
        // The message prints the bind and skinned positions so a failure shows how far off the
        // vertex is.
        ASSERT_LT(glm::distance(p, mesh.vertices[i].position), 1e-5f * size)
            << "vertex " << i << " at " << mesh.vertices[i].position.x << " " << mesh.vertices[i].position.y << " "
            << mesh.vertices[i].position.z << " skins to " << p.x << " " << p.y << " " << p.z;
    }

    // Mid is turned 60 degrees about z; Root is its parent and Tip its child.
    character.poseOverrides = {pose("Mid", {0, 0, 0}, {0, 0, 60})};
    const auto bent = Skinning::buildPalette(mesh, character);
    int foot = 0, top = 0;
    for (const Vertex& v : mesh.vertices) {
        const float moved = glm::distance(Skinning::skinnedPosition(v, bent), v.position);
        // Only vertices bound wholly to one bone, through slot x, are sorted into foot and top;
        // blended vertices are skipped.
        const std::string only = v.weights.x > 0.999f ? mesh.bones[v.joints.x].name : "";
        if (only == "Root") {
            ++foot;
            EXPECT_LT(moved, 1e-5f * size);
        } else if (only == "Tip") {
            ++top;
            EXPECT_GT(moved, 0.1f * size);
        }
    }
    // Both groups must be non-empty, or the checks above would pass without testing anything.
    EXPECT_GT(foot, 0);
    EXPECT_GT(top, 0);
}

} // namespace
} // namespace halvek
