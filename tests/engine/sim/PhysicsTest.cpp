// The physics step and its fixed-step driver: gravity, the ground plane,
// static push-out, body kinds, and results that do not depend on the pool.
#include "engine/sim/FixedStepSimulation.h"
#include "engine/sim/PhysicsWorld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace halvek {
namespace {

// Adds an entity with a rigid body and returns its id (references into the
// entity list do not survive the next creation).
std::uint64_t addBody(Scene& scene, RigidBodyType type, glm::vec3 position, ColliderShape collider = ColliderShape::Box,
                      glm::vec3 halfExtents = {0.5f, 0.5f, 0.5f}) {
    // createEntity hands back a reference into the entity list, so every field is written through
    // it here, before any other entity is created, and only the id leaves the function.
    Entity& e = scene.createEntity("body");
    e.transform.position = position;
    // emplace gives the optional rigid body its default values; only type, collider and half
    // extents are overwritten, so radius, height, velocity and useGravity keep their defaults
    // unless a test sets them.
    e.rigidBody.emplace();
    e.rigidBody->bodyType = type;
    e.rigidBody->collider = collider;
    e.rigidBody->halfExtents = halfExtents;
    return e.id;
}

// Both helpers look the entity up by id on every call, so they stay usable after later creations;
// neither checks for null, so the id must exist and, for body, carry a rigid body.
RigidBodyComponent& body(Scene& scene, std::uint64_t id) { return *scene.findEntity(id)->rigidBody; }
glm::vec3& position(Scene& scene, std::uint64_t id) { return scene.findEntity(id)->transform.position; }

// colliderExtents picks half extents by collider: a sphere uses its radius on every axis, and a
// capsule uses radius across and 1.2 up here (1.8 / 2 + 0.3); box, mesh and an out-of-range value
// such as 9 use halfExtents.
TEST(ColliderExtents, ByCollider) {
    RigidBodyComponent b;
    b.halfExtents = {1, 2, 3};
    b.radius = 0.3f;
    b.height = 1.8f;
    const struct {
        ColliderShape collider;
        glm::vec3 expected;
    } cases[] = {
        {ColliderShape::Box, {1, 2, 3}},
        {ColliderShape::Sphere, {0.3f, 0.3f, 0.3f}},
        {ColliderShape::Capsule, {0.3f, 1.2f, 0.3f}},
        {ColliderShape::Mesh, {1, 2, 3}},
        {static_cast<ColliderShape>(9), {1, 2, 3}},
    };
    for (const auto& c : cases) {
        b.collider = c.collider;
        // The collider's integer value is streamed so a failure names its case.
        EXPECT_EQ(colliderExtents(b), c.expected) << static_cast<int>(c.collider);
    }
}

TEST(PhysicsStep, BodiesComeToRestOnTheGround) {
    const struct {
        const char* what;
        ColliderShape collider;
        float radius, height;
        glm::vec3 halfExtents;
        // restY is the collider's vertical half extent, so each body comes to rest with its bottom
        // on y = 0: sphere 0.5, capsule 1.2, box 2, mesh 0.75.
        float restY;
    } cases[] = {
        {"sphere", ColliderShape::Sphere, 0.5f, 1.0f, {0.5f, 0.5f, 0.5f}, 0.5f},
        {"capsule", ColliderShape::Capsule, 0.3f, 1.8f, {0.5f, 0.5f, 0.5f}, 1.2f},
        {"box", ColliderShape::Box, 0.5f, 1.0f, {1.0f, 2.0f, 1.0f}, 2.0f},
        {"mesh", ColliderShape::Mesh, 0.5f, 1.0f, {0.25f, 0.75f, 0.25f}, 0.75f},
    };
    JobSystem pool(2);
    const PhysicsWorld world;
    for (const auto& c : cases) {
        Scene scene("s");
        const auto id = addBody(scene, RigidBodyType::Dynamic, {0, 5, 0}, c.collider, c.halfExtents);
        body(scene, id).radius = c.radius;
        body(scene, id).height = c.height;
        // 240 steps of 1/60 s is four simulated seconds, well beyond the roughly one second a fall
        // of 5 m takes under gravity.
        for (int i = 0; i < 240; ++i) world.step(scene, 1.0f / 60.0f, pool);
        EXPECT_FLOAT_EQ(position(scene, id).y, c.restY) << c.what;
        // The vertical velocity is exactly zero, so landing leaves no residual bounce or drift.
        EXPECT_EQ(body(scene, id).velocity.y, 0.0f) << c.what;
    }
}

TEST(PhysicsStep, GravityThenMotionWithTheClampedStep) {
    const struct {
        // The cases show velocity updated before position: at dt 0.02, vy = -0.1962 and y = 10 -
        // 0.1962 * 0.02. A dt of 1 behaves as 0.05, and a negative dt as 0, so nothing changes.
        float dt, expectedVelocityY, expectedY;
    } cases[] = {
        {0.02f, -9.81f * 0.02f, 10.0f - 9.81f * 0.02f * 0.02f},
        {1.0f, -9.81f * 0.05f, 10.0f - 9.81f * 0.05f * 0.05f},  // clamped to 0.05
        {-1.0f, 0.0f, 10.0f},                                   // clamped to 0
    };
    JobSystem pool(1);
    for (const auto& c : cases) {
        Scene scene("s");
        const auto id = addBody(scene, RigidBodyType::Dynamic, {0, 10, 0});
        PhysicsWorld(glm::vec3(0, -9.81f, 0)).step(scene, c.dt, pool);
        EXPECT_FLOAT_EQ(body(scene, id).velocity.y, c.expectedVelocityY) << c.dt;
        EXPECT_FLOAT_EQ(position(scene, id).y, c.expectedY) << c.dt;
    }
}

TEST(PhysicsStep, StaticPushOut) {
    // dt 0 and no gravity: only the push-out acts. The static box sits at
    // (0, 5, 0) with half size 1; the dynamic box has half size 0.5.
    const struct {
        const char* what;
        glm::vec3 start, velocity, end, endVelocity;
    } cases[] = {
        {"more along x than y: out along y", {0.2f, 6.25f, 0}, {0, -3, 0}, {0.2f, 6.5f, 0}, {0, 0, 0}},
        {"equal x and y: out along x", {0.75f, 5.75f, 0}, {-1, -1, 0}, {1.5f, 5.75f, 0}, {0, -1, 0}},
        {"x and y deeper than z: out along z", {0, 5, 1.25f}, {0, 0, -2}, {0, 5, 1.5f}, {0, 0, 0}},
        {"negative side", {-1.25f, 5, 0}, {2, 0, 0}, {-1.5f, 5, 0}, {0, 0, 0}},
        {"velocity pointing away is kept", {-1.25f, 5, 0}, {-2, 0, 0}, {-1.5f, 5, 0}, {-2, 0, 0}},
        {"centred: positive side wins", {0, 5, 0}, {1, 1, 1}, {1.5f, 5, 0}, {1, 1, 1}},
        {"touching is no overlap", {1.5f, 5, 0}, {-1, 0, 0}, {1.5f, 5, 0}, {-1, 0, 0}},
        {"apart", {4, 5, 0}, {0, 0, 0}, {4, 5, 0}, {0, 0, 0}},
    };
    JobSystem pool(2);
    for (const auto& c : cases) {
        Scene scene("s");
        // The static box spans 4 to 6 on y and -1 to 1 on x and z; with the dynamic half size of
        // 0.5, centres closer than 1.5 on every axis overlap.
        addBody(scene, RigidBodyType::Static, {0, 5, 0}, ColliderShape::Box, {1, 1, 1});
        const auto id = addBody(scene, RigidBodyType::Dynamic, c.start);
        body(scene, id).useGravity = false;
        body(scene, id).velocity = c.velocity;
        PhysicsWorld().step(scene, 0.0f, pool);
        // The body leaves along the axis of least overlap: at (0.2, 6.25, 0) the overlaps are 1.3,
        // 0.25 and 1.5, so it moves up by 0.25 to 6.5. Only a velocity component pointing into the
        // static box is zeroed.
        EXPECT_EQ(position(scene, id), c.end) << c.what;
        EXPECT_EQ(body(scene, id).velocity, c.endVelocity) << c.what;
    }
}

TEST(PhysicsStep, LaterStaticBodiesSeeEarlierPushes) {
    Scene scene("s");
    addBody(scene, RigidBodyType::Static, {0, 5, 0}, ColliderShape::Box, {1, 1, 1});
    // The second box spans x 1.75 to 2.75, so the dynamic box (x 0.25 to 1.25 at the start) does
    // not touch it before the first push.
    addBody(scene, RigidBodyType::Static, {2.25f, 5, 0}, ColliderShape::Box, {0.5f, 2, 2});
    const auto id = addBody(scene, RigidBodyType::Dynamic, {0.75f, 5, 0});
    body(scene, id).useGravity = false;
    JobSystem pool(1);
    PhysicsWorld().step(scene, 0.0f, pool);
    // The first box pushes x from 0.75 to 1.5, which only then overlaps the
    // second box (by 0.25 on x); that one pushes back to 1.25.
    EXPECT_EQ(position(scene, id), glm::vec3(1.25f, 5, 0));
}

TEST(PhysicsStep, OnlyDynamicBodiesMove) {
    Scene scene("s");
    const auto stat = addBody(scene, RigidBodyType::Static, {0, 3, 0});
    const auto kin = addBody(scene, RigidBodyType::Kinematic, {5, 3, 0});
    const auto straight = addBody(scene, RigidBodyType::Dynamic, {10, 3, 0});
    const auto disabled = addBody(scene, RigidBodyType::Dynamic, {20, 3, 0});
    // The blocker spans y 0 to 1 and the body above it starts with its bottom at 1.25, so they
    // touch only once the body falls.
    const auto blockerOff = addBody(scene, RigidBodyType::Static, {30, 0.5f, 0});
    const auto onBlocker = addBody(scene, RigidBodyType::Dynamic, {30, 1.75f, 0});
    scene.findEntity(disabled)->enabled = false;
    scene.findEntity(blockerOff)->enabled = false;
    const auto plain = scene.createEntity("no body").id;
    position(scene, plain) = {1, 2, 3};
    // Velocities on the static and kinematic bodies show that neither is integrated.
    body(scene, stat).velocity = {1, 1, 1};
    body(scene, kin).velocity = {1, 1, 1};
    body(scene, straight).useGravity = false;
    body(scene, straight).velocity = {1, -0.5f, 0};

    JobSystem pool(3);
    const PhysicsWorld world;
    // 20 steps of 0.05 s is one second: x = 10 + 1 = 11 and y = 3 - 0.5 = 2.5.
    for (int i = 0; i < 20; ++i) world.step(scene, 0.05f, pool);
    EXPECT_EQ(position(scene, stat), glm::vec3(0, 3, 0));
    EXPECT_EQ(position(scene, kin), glm::vec3(5, 3, 0));
    EXPECT_EQ(body(scene, kin).velocity, glm::vec3(1, 1, 1));
    EXPECT_EQ(position(scene, plain), glm::vec3(1, 2, 3));
    // No gravity: a straight line at constant velocity until the ground.
    EXPECT_NEAR(position(scene, straight).x, 11.0f, 1e-5f);
    EXPECT_NEAR(position(scene, straight).y, 2.5f, 1e-5f);
    EXPECT_EQ(body(scene, straight).velocity, glm::vec3(1, -0.5f, 0));
    // Eighty more steps reach five seconds; y would pass 0.5 at that point, and the ground holds
    // it at its half extent while the x velocity survives.
    for (int i = 0; i < 80; ++i) world.step(scene, 0.05f, pool);
    EXPECT_EQ(position(scene, straight).y, 0.5f);
    EXPECT_EQ(body(scene, straight).velocity, glm::vec3(1, 0, 0));
    // The enabled flag is not consulted: disabled bodies fall and block.
    EXPECT_EQ(position(scene, disabled).y, 0.5f);
    // onBlocker rests on the disabled blocker's top at 1 plus its own half size of 0.5.
    EXPECT_FLOAT_EQ(position(scene, onBlocker).y, 1.5f);
    EXPECT_EQ(body(scene, onBlocker).velocity.y, 0.0f);
}

TEST(PhysicsStep, DynamicBodiesPassThroughEachOther) {
    Scene scene("s");
    const auto a = addBody(scene, RigidBodyType::Dynamic, {0, 2, 0});
    const auto b = addBody(scene, RigidBodyType::Dynamic, {0.2f, 2, 0});
    const auto k = addBody(scene, RigidBodyType::Kinematic, {0.1f, 2, 0});
    for (auto id : {a, b}) body(scene, id).useGravity = false;
    JobSystem pool(2);
    // With dt 0 only push-out could move anything, and these bodies overlap one another with no
    // static body present, so none of them is moved.
    PhysicsWorld().step(scene, 0.0f, pool);
    EXPECT_EQ(position(scene, a), glm::vec3(0, 2, 0));
    EXPECT_EQ(position(scene, b), glm::vec3(0.2f, 2, 0));
    EXPECT_EQ(position(scene, k), glm::vec3(0.1f, 2, 0));
}

// A scene of falling bodies of every collider among a field of static boxes.
Scene crowdedScene(int bodies) {
    Scene scene("crowd");
    // The fixed seed gives the same scene on every run, so the copies compared below start equal.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> place(-20.0f, 20.0f), height(0.0f, 12.0f), size(0.2f, 1.5f);
    for (int i = 0; i < bodies; ++i) {
        // Every fourth body is static; the collider cycles through enumerator values 0 to 3, and
        // every seventh body has no gravity.
        const bool isStatic = i % 4 == 0;
        const auto id = addBody(scene, isStatic ? RigidBodyType::Static : RigidBodyType::Dynamic,
                                {place(rng), height(rng), place(rng)}, static_cast<ColliderShape>(i % 4),
                                {size(rng), size(rng), size(rng)});
        RigidBodyComponent& b = body(scene, id);
        b.radius = size(rng) * 0.5f;
        b.height = size(rng);
        b.velocity = {place(rng) * 0.1f, 0.0f, place(rng) * 0.1f};
        b.useGravity = i % 7 != 0;
    }
    return scene;
}

// Compares bit patterns, so a difference between +0.0 and -0.0, or between two NaNs, counts as a
// mismatch, which float == would miss.
bool sameBits(const glm::vec3& a, const glm::vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PhysicsStep, ResultsDoNotDependOnTheWorkerCount) {
    Scene one = crowdedScene(1200);
    // The copy lets the same scene run on one worker and on seven.
    Scene seven = one;
    JobSystem poolOne(1), poolSeven(7);
    FixedStepSimulation simOne, simSeven;
    const PhysicsWorld world;
    for (int frame = 0; frame < 20; ++frame) {
        // dt cycles through 0.013, 0.017 and 0.021, so the step count per frame varies.
        const float dt = 0.013f + 0.004f * static_cast<float>(frame % 3);
        EXPECT_EQ(simOne.advance(one, world, dt, 8, poolOne), simSeven.advance(seven, world, dt, 8, poolSeven));
    }
    ASSERT_EQ(one.entities().size(), seven.entities().size());
    int moved = 0;
    for (std::size_t i = 0; i < one.entities().size(); ++i) {
        const Entity& a = one.entities()[i];
        const Entity& b = seven.entities()[i];
        ASSERT_TRUE(sameBits(a.transform.position, b.transform.position)) << i;
        // Every entity in crowdedScene has a rigid body, so dereferencing it without a check holds
        // here.
        ASSERT_TRUE(sameBits(a.rigidBody->velocity, b.rigidBody->velocity)) << i;
        if (a.rigidBody->bodyType == RigidBodyType::Dynamic) ++moved;
    }
    // Of the 1200 bodies, 900 are dynamic (index not a multiple of 4); the check guards against a
    // scene with nothing moving.
    EXPECT_GT(moved, 800);
}

TEST(FixedStepSimulation, AccumulatesAndCapsSteps) {
    const float step = 1.0f / 60.0f;
    const struct {
        const char* what;
        std::vector<float> frames;
        std::uint32_t maxSteps;
        std::vector<std::uint32_t> steps;
        float accumulator;
    } cases[] = {
        {"short frames", {0.01f, 0.01f}, 8, {0, 1}, 0.02f - step},
        {"long frame clamped and capped", {1.0f}, 8, {8}, 0.0f},  // 0.25 = 15 steps: nothing left
        {"negative frame adds nothing", {0.01f, -0.5f}, 8, {0, 0}, 0.01f},
        {"maxSteps 0 drops the backlog", {0.1f}, 0, {0}, std::fmod(0.1f, step)},
        {"two whole steps", {0.035f}, 8, {2}, 0.035f - 2 * step},
        {"cap keeps the part of a step", {0.21f}, 3, {3}, std::fmod(0.21f - 3 * step, step)},
    };
    JobSystem pool(1);
    for (const auto& c : cases) {
        Scene scene("s");
        // Moves 1 m/s along x with no gravity: its x counts the steps.
        const auto id = addBody(scene, RigidBodyType::Dynamic, {0, 1, 0});
        body(scene, id).useGravity = false;
        body(scene, id).velocity = {1, 0, 0};
        FixedStepSimulation sim;
        std::uint32_t total = 0;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            const std::uint32_t steps = sim.advance(scene, PhysicsWorld(), c.frames[i], c.maxSteps, pool);
            EXPECT_EQ(steps, c.steps[i]) << c.what << " frame " << i;
            total += steps;
        }
        EXPECT_NEAR(sim.accumulator, c.accumulator, 1e-5f) << c.what;
        // Each step moves the body by one step length along x, so x equals the total step count
        // times the step length.
        EXPECT_NEAR(position(scene, id).x, static_cast<float>(total) * step, 1e-5f) << c.what;
        EXPECT_TRUE(sim.rememberedPositions.empty());
    }
}

TEST(FixedStepSimulation, DefaultsAndTheProcessPool) {
    FixedStepSimulation sim;
    EXPECT_EQ(sim.stepSeconds, 1.0f / 60.0f);
    EXPECT_EQ(sim.accumulator, 0.0f);
    EXPECT_EQ(PhysicsWorld().gravity, glm::vec3(0, -9.81f, 0));
    Scene scene = crowdedScene(300);
    // 0.06 s is 3.6 steps of 1/60 s, so three run.
    EXPECT_EQ(sim.advance(scene, PhysicsWorld(), 0.06f, 8), 3u);  // on JobSystem::instance()
}

} // namespace
} // namespace halvek
