// Entity bookkeeping, duplication, the model matrix and the component defaults.
#include "engine/scene/Scene.h"

#include <gtest/gtest.h>
#include <glm/glm.hpp>

namespace halvek {
namespace {

// Collects ids in the order entities() yields them, so one vector comparison checks both which ids
// remain and their order.
std::vector<std::uint64_t> ids(const Scene& s) {
    std::vector<std::uint64_t> out;
    for (const Entity& e : s.entities()) out.push_back(e.id);
    return out;
}

TEST(SceneModel, NewSceneHasNameDefaultsAndNoEntities) {
    Scene s("Level");
    EXPECT_EQ(s.name(), "Level");
    EXPECT_TRUE(s.entities().empty());
    // The id counter starts at 1, so the first entity created in any test below gets id 1.
    EXPECT_EQ(s.nextEntityId(), 1u);
    EXPECT_FLOAT_EQ(s.world.timeOfDayHours, 12.0f);
    EXPECT_FLOAT_EQ(s.world.killZ, -512.0f);
    s.setName("Other");
    EXPECT_EQ(s.name(), "Other");
}

TEST(SceneModel, IdsGrowAndRemovalKeepsOrderAndLeavesAGap) {
    Scene s("s");
    EXPECT_EQ(s.createEntity("a").id, 1u);
    EXPECT_EQ(s.createEntity("b").id, 2u);
    EXPECT_EQ(s.createEntity("c").id, 3u);
    // Id 2 is not handed out again: the next entity gets 4, and the survivors keep creation order,
    // giving 1, 3, 4 with the counter at 5.
    EXPECT_TRUE(s.removeEntity(2));
    EXPECT_EQ(s.createEntity("d").id, 4u);
    EXPECT_EQ(ids(s), (std::vector<std::uint64_t>{1, 3, 4}));
    EXPECT_EQ(s.nextEntityId(), 5u);
}

TEST(SceneModel, AbsentIdsAreReportedAndChangeNothing) {
    Scene s("s");
    s.createEntity("a");
    // A miss returns false and leaves both the entity count and the counter (2 after one create)
    // unchanged.
    EXPECT_FALSE(s.removeEntity(7));
    EXPECT_EQ(s.entities().size(), 1u);
    EXPECT_EQ(s.nextEntityId(), 2u);
    EXPECT_EQ(s.findEntity(7), nullptr);
    ASSERT_NE(s.findEntity(1), nullptr);
    EXPECT_EQ(s.findEntity(1)->name, "a");
}

TEST(SceneModel, CreatedEntityIsEnabledWithDefaultTransformAndNoComponents) {
    Scene s("s");
    const Entity& e = s.createEntity("x");
    EXPECT_TRUE(e.enabled);
    EXPECT_EQ(e.transform.position, glm::vec3(0.0f));
    EXPECT_EQ(e.transform.rotationDegrees, glm::vec3(0.0f));
    EXPECT_EQ(e.transform.scale, glm::vec3(1.0f));
    // Each component converts to false when absent, so a single negated or-chain covers all
    // twelve.
    EXPECT_FALSE(e.mesh || e.terrain || e.material || e.rigidBody || e.animation || e.replication || e.ai ||
                 e.playerStart || e.audioSource || e.vegetation || e.character || e.trigger);
}

TEST(SceneModel, DuplicateCopiesAllButTriggerAndIsEnabled) {
    Scene s("s");
    Entity& rock = s.createEntity("Rock");
    // Disabling the source shows that the copy's enabled flag is reset to true rather than copied.
    rock.enabled = false;
    rock.transform.rotationDegrees = {10, 20, 30};
    rock.transform.scale = {2, 3, 4};
    rock.mesh = MeshComponent{"rock.glb", 7, false};
    rock.rigidBody.emplace().velocity = {1, 2, 3};
    // The trigger is present on the source so that its absence on the copy proves it is dropped.
    rock.trigger.emplace();
    // The source is copied before the append, so the reference may dangle afterwards.
    const Entity& copy = duplicateEntity(s, rock, {5, 6, 7});
    EXPECT_EQ(copy.name, "Rock Copy");
    // The copy takes the scene's next id, 2, and its name is the source's with " Copy" appended.
    EXPECT_EQ(copy.id, 2u);
    EXPECT_TRUE(copy.enabled);
    // Position comes from the duplicate call's argument; rotation, scale and components come from
    // the source.
    EXPECT_EQ(copy.transform.position, glm::vec3(5, 6, 7));
    EXPECT_EQ(copy.transform.rotationDegrees, glm::vec3(10, 20, 30));
    EXPECT_EQ(copy.transform.scale, glm::vec3(2, 3, 4));
    ASSERT_TRUE(copy.mesh);
    EXPECT_EQ(copy.mesh->path, "rock.glb");
    EXPECT_EQ(copy.mesh->userValue, 7u);
    ASSERT_TRUE(copy.rigidBody);
    EXPECT_EQ(copy.rigidBody->velocity, glm::vec3(1, 2, 3));
    EXPECT_FALSE(copy.trigger);
}

TEST(SceneModel, ModelMatrixScalesThenRotatesThenMoves) {
    // The point is extended with w = 1, so the matrix's translation part applies.
    const auto apply = [](const Transform& t, glm::vec3 p) { return glm::vec3(t.toMatrix() * glm::vec4(p, 1.0f)); };
    Transform turned;
    turned.rotationDegrees = {0, 90, 0};
    // A +90 degree turn about y carries (1,0,0) to (0,0,-1), the right-handed sense.
    const glm::vec3 a = apply(turned, {1, 0, 0});
    EXPECT_NEAR(a.x, 0.0f, 1e-6f);
    EXPECT_NEAR(a.y, 0.0f, 1e-6f);
    EXPECT_NEAR(a.z, -1.0f, 1e-6f);

    Transform moved;
    moved.scale = {2, 1, 1};
    moved.position = {5, 0, 0};
    // Scale first takes x from 1 to 2, then the move adds 5, giving 7; moving before scaling would
    // give 12.
    EXPECT_EQ(apply(moved, {1, 0, 0}), glm::vec3(7, 0, 0));

    // Order check: z turns first, then x (z axis to y after x by 90 degrees).
    Transform both;
    both.rotationDegrees = {90, 0, 90};
    const glm::vec3 b = apply(both, {1, 0, 0});  // z: (1,0,0)->(0,1,0); x: (0,1,0)->(0,0,1)
    EXPECT_NEAR(b.x, 0.0f, 1e-6f);
    EXPECT_NEAR(b.y, 0.0f, 1e-6f);
    EXPECT_NEAR(b.z, 1.0f, 1e-6f);
}

TEST(SceneModel, RecordDefaults) {
    // Each line pins one initializer default, so a changed default fails here by name.
    EXPECT_EQ(TriggerAction{}.kind, TriggerActionKind::PlayAudio);
    EXPECT_EQ(AiComponent{}.profile, "qwen15-local");
    EXPECT_EQ(AiComponent{}.maxReplyTokens, 80u);
    EXPECT_EQ(VegetationComponent{}.interaction, "none");
    EXPECT_EQ(TerrainComponent{}.maxResidentTiles, 192);
    EXPECT_EQ(TerrainComponent{}.resolution, 65u);
    EXPECT_FLOAT_EQ(PlayerStartComponent{}.eyeHeight, 1.68f);
    EXPECT_FLOAT_EQ(AudioSourceComponent{}.maxDistance, 24.0f);
    EXPECT_EQ(MaterialComponent{}.baseColor, glm::vec4(0.65f, 0.65f, 0.65f, 1.0f));
    EXPECT_FLOAT_EQ(WeightOverride{}.weight, 1.0f);
}

} // namespace
} // namespace halvek
