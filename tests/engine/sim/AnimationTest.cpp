// The animation update: clip time, looping and ending, keyframe sampling,
// registration, and results that do not depend on the pool.
#include "engine/sim/AnimationSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace halvek {
namespace {

// Rotation and scale default to zero and one, so a key given only a position leaves those channels
// at identity; the "short" clip's cases rely on this.
AnimationKeyframe key(float time, glm::vec3 position, glm::vec3 rotation = {0, 0, 0}, glm::vec3 scale = {1, 1, 1}) {
    AnimationKeyframe k;
    k.time = time;
    k.position = position;
    k.rotationDegrees = rotation;
    k.scale = scale;
    return k;
}

AnimationClip clip(const std::string& name, float duration, std::vector<AnimationKeyframe> keys) {
    AnimationClip c;
    c.name = name;
    c.duration = duration;
    c.keyframes = std::move(keys);
    return c;
}

// The entity starts at (100, 100, 100) so a test can tell whether the update wrote the transform:
// an entity the update skips keeps exactly that marker. The id is returned, and tests look the
// entity up again through findEntity.
std::uint64_t addAnimated(Scene& scene, const std::string& clipName, float time, bool loop, float speed = 1.0f) {
    Entity& e = scene.createEntity("animated");
    e.animation.emplace();
    e.animation->clip = clipName;
    e.animation->time = time;
    e.animation->loop = loop;
    e.animation->speed = speed;
    e.transform.position = {100, 100, 100};
    return e.id;
}

class AnimationUpdate : public ::testing::Test {
protected:
    AnimationUpdate() {
        // Position x runs 0 -> 10 over the first second, then to 20 at 2 s.
        system.registerClip(clip("walk", 2.0f,
                                 {key(0.0f, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}), key(1.0f, {10, 0, 0}, {0, 90, 0}, {2, 2, 2}),
                                  key(2.0f, {20, 0, 0}, {0, 180, 0}, {3, 3, 3})}));
        system.registerClip(clip("short", 1.0f, {key(0.0f, {0, 0, 0}), key(0.5f, {5, 0, 0}), key(1.0f, {7, 1, 2})}));
    }

    // The id must name an entity of the fixture's scene.
    Entity& entity(std::uint64_t id) { return *scene.findEntity(id); }

    AnimationSystem system;
    Scene scene{"s"};
    JobSystem pool{2};
};

// The clip is unknown, so only the time moves: 50 steps of 0.1 at speed 2 give 50 × 0.1 × 2 = 10.
// Looping does not wrap it, it keeps playing, and the marker position is never overwritten.
TEST_F(AnimationUpdate, UnknownClipOnlyAdvancesTime) {
    const auto id = addAnimated(scene, "missing", 0.0f, true, 2.0f);
    for (int i = 0; i < 50; ++i) system.update(scene, 0.1f, pool);
    EXPECT_NEAR(entity(id).animation->time, 10.0f, 1e-4f);  // no wrapping, no end
    EXPECT_TRUE(entity(id).animation->playing);
    EXPECT_EQ(entity(id).transform.position, glm::vec3(100, 100, 100));
}

// Starting at 0.9, a step of 0.2 would reach 1.1. The time is clamped to the duration 1.0, playing
// turns false, and the pose is the last key (7, 1, 2). The second update then changes neither time
// nor the moved position, so a stopped clip writes nothing.
TEST_F(AnimationUpdate, NonLoopingClipStopsAtItsEnd) {
    const auto id = addAnimated(scene, "short", 0.9f, false);
    system.update(scene, 0.2f, pool);
    const Entity& e = entity(id);
    EXPECT_EQ(e.animation->time, 1.0f);
    EXPECT_FALSE(e.animation->playing);
    EXPECT_EQ(e.transform.position, glm::vec3(7, 1, 2));
    scene.findEntity(id)->transform.position = {9, 9, 9};
    system.update(scene, 0.2f, pool);
    EXPECT_EQ(e.animation->time, 1.0f);
    EXPECT_EQ(e.transform.position, glm::vec3(9, 9, 9));
}

// Worked values on "walk" (x = 10 per second): looping from 1.9 by 0.2 reaches 2.1 and wraps to
// 0.1, giving x 1, rotation 9 and scale 1.1. Speed 4 × 0.125 gives a step of 0.5, so x is 5. Speed
// -1 from 1.0 lands at 0.5. Without looping, from 0.1 it lands at -0.4; that time is kept, but the
// pose is the first key's.
TEST_F(AnimationUpdate, TimeAndSampling) {
    const struct {
        const char* what;
        const char* clipName;
        float time;
        bool loop;
        float speed, dt;
        float expectedTime;
        glm::vec3 position, rotation, scale;
    } cases[] = {
        {"blend in the first span", "walk", 0.0f, true, 1.0f, 0.25f, 0.25f, {2.5f, 0, 0}, {0, 22.5f, 0}, {1.25f, 1.25f, 1.25f}},
        {"blend in the second span", "walk", 1.0f, true, 1.0f, 0.5f, 1.5f, {15, 0, 0}, {0, 135, 0}, {2.5f, 2.5f, 2.5f}},
        {"loop wraps past the end", "walk", 1.9f, true, 1.0f, 0.2f, 0.1f, {1, 0, 0}, {0, 9, 0}, {1.1f, 1.1f, 1.1f}},
        {"negative time wraps from 0", "walk", -0.5f, true, 1.0f, 0.1f, 0.0f, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
        {"speed scales the step", "walk", 0.0f, true, 4.0f, 0.125f, 0.5f, {5, 0, 0}, {0, 45, 0}, {1.5f, 1.5f, 1.5f}},
        {"running backwards", "walk", 1.0f, false, -1.0f, 0.5f, 0.5f, {5, 0, 0}, {0, 45, 0}, {1.5f, 1.5f, 1.5f}},
        {"backwards before the start holds the first key", "walk", 0.1f, false, -1.0f, 0.5f, -0.4f, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
        {"exactly on a key", "short", 0.0f, true, 1.0f, 0.5f, 0.5f, {5, 0, 0}, {0, 0, 0}, {1, 1, 1}},
    };
    // Each case builds its own scene, so no entity from one case is updated again by the next; the
    // fixture's scene is left unused here.
    for (const auto& c : cases) {
        Scene s("s");
        const auto id = addAnimated(s, c.clipName, c.time, c.loop, c.speed);
        system.update(s, c.dt, pool);
        const Entity& e = *s.findEntity(id);
        EXPECT_NEAR(e.animation->time, c.expectedTime, 1e-5f) << c.what;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(e.transform.position[k], c.position[k], 1e-4f) << c.what;
            EXPECT_NEAR(e.transform.rotationDegrees[k], c.rotation[k], 1e-3f) << c.what;
            EXPECT_NEAR(e.transform.scale[k], c.scale[k], 1e-5f) << c.what;
        }
        // This holds for every case, so a non-looping clip running backwards past 0 is not stopped
        // the way one passing its end is.
        EXPECT_TRUE(e.animation->playing) << c.what;
    }
}

TEST_F(AnimationUpdate, KeyframesOfEqualTimeDoNotDivideByZero) {
    system.registerClip(clip("jump", 1.0f, {key(0.5f, {1, 0, 0}), key(0.5f, {2, 0, 0}), key(1.0f, {4, 0, 0})}));
    const auto id = addAnimated(scene, "jump", 0.3f, true);
    // With 0.3 + 0.2 = 0.5, the span runs from the second key (x 2, t 0.5) to the third (x 4, t
    // 1.0). Alpha is 0, so x is exactly 2, and the zero-length span between the first two keys is
    // never divided by.
    system.update(scene, 0.2f, pool);  // t = 0.5: first key after it is the third
    EXPECT_TRUE(std::isfinite(entity(id).transform.position.x));
    EXPECT_NEAR(entity(id).transform.position.x, 2.0f, 1e-5f);

    // A span of zero length is floored at 0.0001 and alpha clamped to 1.
    system.registerClip(clip("snap", 1.0f, {key(0.0f, {1, 0, 0}), key(0.0f, {3, 0, 0})}));
    const auto snap = addAnimated(scene, "snap", 0.0f, true);
    // A step of zero still samples the pose, which is why the second key's x of 3 is written.
    system.update(scene, 0.0f, pool);
    EXPECT_EQ(entity(snap).transform.position, glm::vec3(3, 0, 0));
}

// An empty key list, a zero duration, and a paused flag each leave both time and marker untouched.
// The disabled entity still animates: 0 + 0.5 on "walk" gives x 5. An entity without an animation
// keeps its default origin.
TEST_F(AnimationUpdate, ClipsThatCannotPlayChangeNothing) {
    system.registerClip(clip("empty", 1.0f, {}));
    system.registerClip(clip("zero", 0.0f, {key(0.0f, {1, 1, 1})}));
    const auto empty = addAnimated(scene, "empty", 0.25f, true);
    const auto zero = addAnimated(scene, "zero", 0.25f, true);
    const auto paused = addAnimated(scene, "walk", 0.25f, true);
    entity(paused).animation->playing = false;
    const auto disabled = addAnimated(scene, "walk", 0.0f, true);
    entity(disabled).enabled = false;  // not consulted
    const auto none = scene.createEntity("no animation").id;
    system.update(scene, 0.5f, pool);
    for (auto id : {empty, zero, paused}) {
        EXPECT_EQ(entity(id).animation->time, 0.25f);
        EXPECT_EQ(entity(id).transform.position, glm::vec3(100, 100, 100));
    }
    EXPECT_EQ(entity(disabled).transform.position, glm::vec3(5, 0, 0));
    EXPECT_EQ(entity(none).transform.position, glm::vec3(0, 0, 0));
}

TEST(AnimationClips, RegisterSortsAndReplaces) {
    AnimationSystem system;
    EXPECT_EQ(system.findClip("walk"), nullptr);
    // The keys are given out of order; after sorting, the two keys at time 1.0 keep their given
    // order (x 1, then x 2).
    system.registerClip(clip("walk", 2.0f, {key(1.0f, {1, 0, 0}), key(0.0f, {0, 0, 0}), key(1.0f, {2, 0, 0})}));
    const AnimationClip* walk = system.findClip("walk");
    ASSERT_NE(walk, nullptr);
    ASSERT_EQ(walk->keyframes.size(), 3u);
    EXPECT_EQ(walk->keyframes[0].time, 0.0f);
    EXPECT_EQ(walk->keyframes[1].position.x, 1.0f);  // equal times keep their order
    EXPECT_EQ(walk->keyframes[2].position.x, 2.0f);

    // Registering a name again replaces the whole clip, duration and keys alike.
    system.registerClip(clip("walk", 3.0f, {key(0.0f, {7, 0, 0})}));
    EXPECT_EQ(system.findClip("walk")->duration, 3.0f);
    EXPECT_EQ(system.findClip("walk")->keyframes.size(), 1u);
}

TEST(AnimationUpdateThreads, ResultsDoNotDependOnTheWorkerCount) {
    AnimationSystem system;
    system.registerClip(clip("a", 1.7f, {key(0.0f, {0, 0, 0}, {0, 0, 0}), key(0.6f, {3, 1, -2}, {10, 20, 30}),
                                          key(1.7f, {-1, 4, 2}, {-5, 90, 0}, {2, 1, 0.5f})}));
    system.registerClip(clip("b", 0.9f, {key(0.1f, {1, 1, 1}), key(0.8f, {2, -3, 5}, {45, 0, 0})}));
    Scene one("s");
    const char* names[] = {"a", "b", "missing"};
    // The scene mixes all three clips, makes every fifth entity non-looping, uses speeds from 0.5
    // to 1.25, starts at scattered times, and strips the animation from every eleventh entity, so
    // each update path runs under both pools.
    for (int i = 0; i < 3000; ++i) {
        const auto id = addAnimated(one, names[i % 3], 0.01f * static_cast<float>(i % 97), i % 5 != 0,
                                    0.5f + 0.25f * static_cast<float>(i % 4));
        if (i % 11 == 0) one.findEntity(id)->animation.reset();
    }
    // The copy starts out identical, so any later difference can only come from the worker count.
    Scene seven = one;
    JobSystem poolOne(1), poolSeven(7);
    for (int frame = 0; frame < 40; ++frame) {
        const float dt = 0.011f + 0.003f * static_cast<float>(frame % 5);
        system.update(one, dt, poolOne);
        system.update(seven, dt, poolSeven);
    }
    for (std::size_t i = 0; i < one.entities().size(); ++i) {
        const Entity& a = one.entities()[i];
        const Entity& b = seven.entities()[i];
        // The comparison is bytewise rather than by float equality, so NaN or a negative zero
        // produced under one pool but not the other still fails.
        ASSERT_EQ(std::memcmp(&a.transform, &b.transform, sizeof(Transform)), 0) << i;
        ASSERT_EQ(a.animation.has_value(), b.animation.has_value());
        if (a.animation) {
            ASSERT_EQ(std::memcmp(&a.animation->time, &b.animation->time, sizeof(float)), 0) << i;
            ASSERT_EQ(a.animation->playing, b.animation->playing) << i;
        }
    }
    // No assertion follows, so this only checks that the overload without a pool runs on the
    // scene.
    AnimationSystem().update(one, 0.1f);  // the process pool is the default
}

} // namespace
} // namespace halvek
