// Property: for random scenes, save -> load -> save gives the same text, so
// the reader takes back everything the writer produces (odd floats, large
// unsigned values, empty names, texts holding separators or line breaks).
#include "engine/scene/SceneFile.h"
#include "tests/support/TempDir.h"

#include <bit>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace halvek {
namespace {

class RandomScene {
public:
    explicit RandomScene(std::uint32_t seed) : rng_(seed) {}

    Scene make() {
        Scene s(text(true));
        WorldSettings& w = s.world;
        w.skyEnabled = flag();
        w.dayNightCycle = flag();
        w.timeOfDayHours = real();
        w.dayLengthMinutes = real();
        w.sunIntensity = real();
        w.ambientIntensity = real();
        w.daySkyColor = vec();
        w.nightSkyColor = vec();
        w.horizonColor = vec();
        w.showSun = flag();
        w.showMoon = flag();
        w.showStars = flag();
        w.sunScale = real();
        w.moonScale = real();
        w.starBrightness = real();
        w.sunMesh = text(true);
        w.moonMesh = text(true);
        w.starMesh = text(true);
        w.worldMinY = real();
        w.worldMaxY = real();
        w.killZ = real();
        w.respawnBelowKillZ = flag();
        const int count = pick(0, 6);
        for (int i = 0; i < count; ++i) fill(s.createEntity(text(false)), count);
        return s;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool flag() { return pick(0, 1) == 1; }
    std::uint32_t u32() { return static_cast<std::uint32_t>(rng_()); }
    std::uint8_t u8() { return static_cast<std::uint8_t>(rng_()); }

    // Plain values mostly, and now and then any bit pattern at all: subnormals,
    // infinities, NaN, negative zero.
    float real() {
        switch (pick(0, 5)) {
        case 0: return std::bit_cast<float>(u32());
        case 1: return std::bit_cast<float>(u32() & 0x807FFFFFu);  // zero or subnormal
        case 2: return static_cast<float>(pick(-100000, 100000));
        default: return std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng_);
        }
    }
    glm::vec3 vec() { return {real(), real(), real()}; }

    // Texts with every byte the format treats specially; entity names stay free
    // of "|", which the format documents as cutting the name.
    std::string text(bool separatorsAllowed) {
        static const char special[] = {'|', '\r', '\n', ';', '=', ' ', '\0', 'a', 'Z', '9', '.', '\xc4', '\x9b'};
        std::string out;
        const int len = pick(0, 8);
        for (int i = 0; i < len; ++i) {
            char c = special[pick(0, sizeof special - 1)];
            if (c == '|' && !separatorsAllowed) c = '_';
            out += c;
        }
        return out;
    }
    std::string nonEmptyText() {
        std::string t = text(true);
        return t.empty() ? "x" : t;
    }

    // `count` entities get ids 1 to count: trigger targets are one of them or none.
    void fill(Entity& e, int count) {
        e.enabled = flag();
        e.transform.position = vec();
        e.transform.rotationDegrees = vec();
        e.transform.scale = vec();
        if (flag()) e.mesh = MeshComponent{text(true), u32(), flag()};
        if (flag()) {
            TerrainComponent& t = e.terrain.emplace();
            t.sourcePath = text(true);
            t.tilesX = static_cast<std::uint16_t>(pick(1, 256));
            t.tilesZ = static_cast<std::uint16_t>(pick(1, 256));
            t.tileSize = real();
            t.streamRadius = static_cast<std::uint16_t>(pick(1, 32));
            t.maxResidentTiles = static_cast<std::uint16_t>(pick(16, 4096));
            t.sizeX = real();
            t.sizeZ = real();
            t.resolution = u32();
            t.heightAmplitude = real();
            t.frequency = real();
            t.seed = u32();
            for (int i = pick(0, 3); i > 0; --i) t.stamps.push_back({u8(), real(), real(), real(), real(), real()});
        }
        if (flag()) {
            MaterialComponent& m = e.material.emplace();
            m.baseColor = {real(), real(), real(), real()};
            m.roughness = real();
            m.metallic = real();
            m.emissive = real();
            for (std::string& t : m.textures) t = text(true);
        }
        if (flag()) {
            e.rigidBody = RigidBodyComponent{RigidBodyType(u8()), ColliderShape(u8()), real(), vec(), real(), real(),
                                             vec(), flag()};
        }
        if (flag()) e.animation = AnimationComponent{text(true), real(), real(), flag(), flag()};
        if (flag()) e.replication = ReplicationComponent{flag(), flag(), flag(), u32()};
        if (flag()) e.ai = AiComponent{flag(), text(true), text(true), text(true), text(true), u32()};
        if (flag()) e.playerStart = PlayerStartComponent{flag(), flag(), real()};
        if (flag()) {
            e.audioSource = AudioSourceComponent{text(true), real(), real(), flag(), flag(), flag(), real(), real(),
                                                 real(), real()};
        }
        // An empty interaction is the last field and reads back as "none".
        if (flag()) e.vegetation = VegetationComponent{flag(), flag(), real(), real(), real(), nonEmptyText()};
        if (flag()) {
            CharacterComponent& c = e.character.emplace();
            c.playerControlled = flag();
            c.controllerEnabled = flag();
            c.capsuleRadius = real();
            c.capsuleHeight = real();
            c.moveSpeed = real();
            c.sprintSpeed = real();
            c.jumpSpeed = real();
            c.rigSource = text(true);
            for (int i = pick(0, 3); i > 0; --i) c.skinSlots.push_back(text(true));
            // A trailing ";" would be an empty last slot, which the split drops.
            if (!c.skinSlots.empty() && (c.skinSlots.back().empty() || c.skinSlots.back().back() == ';'))
                c.skinSlots.back() += 'k';
            for (int i = pick(0, 3); i > 0; --i) c.poseOverrides.push_back({text(true), vec(), vec(), vec()});
            for (int i = pick(0, 3); i > 0; --i) {
                const float weight = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng_);
                c.weightOverrides.push_back({u32(), static_cast<std::uint16_t>(u32()), weight});
            }
        }
        if (flag()) {
            TriggerComponent& t = e.trigger.emplace();
            t.enabled = flag();
            t.anyPlayer = flag();
            t.once = flag();
            t.serverAuthority = flag();
            t.shape = TriggerShape(u8());
            t.event = TriggerEvent(u8());
            t.halfExtents = vec();
            t.radius = real();
            t.cooldown = real();
            for (int i = pick(0, 3); i > 0; --i) {
                const auto target = static_cast<std::uint64_t>(pick(0, count));
                t.actions.push_back(
                    {TriggerActionKind(u8()), target, text(true), text(true), real(), vec(), real(), flag()});
            }
        }
    }

    std::mt19937 rng_;
};

TEST(SceneRoundTrip, SaveLoadSaveGivesTheSameText) {
    test::TempDir dir;
    const auto first = dir / "first.fwscene";
    const auto second = dir / "second.fwscene";
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        const Scene scene = RandomScene(seed).make();
        saveScene(scene, first);
        saveScene(loadScene(first), second);
        const std::string a = test::readFile(first);
        const std::string b = test::readFile(second);
        ASSERT_EQ(a, b) << "seed " << seed;
    }
}

// Reading a file gives its entities new ids 1, 2, 3, ..., and trigger actions
// name their targets by id: after load -> save -> load every action must still
// name the same entity, whatever gaps an entity deleted before the save left.
struct TargetCase {
    const char* name;
    std::string text;  // as an earlier save wrote it: the in-memory ids, gaps and all
    // Each action in file order: its trigger's name and its target's ("" for none).
    std::vector<std::pair<std::string, std::string>> actions;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::pair<std::string, std::string>> actionTargets(const Scene& scene) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Entity& e : scene.entities()) {
        if (!e.trigger) continue;
        for (const TriggerAction& a : e.trigger->actions) {
            const Entity* target = scene.findEntity(a.targetEntityId);
            out.emplace_back(e.name, a.targetEntityId == 0 ? ""
                                     : target != nullptr   ? target->name
                                                           : "<no entity " + std::to_string(a.targetEntityId) + ">");
        }
    }
    return out;
}

class TriggerTargetRoundTrip : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TriggerTargetRoundTrip, ActionsKeepTheirTargets) {
    const TargetCase& c = GetParam();
    test::TempDir dir;
    test::writeFile(dir / "old.fwscene", c.text);
    const Scene first = loadScene(dir / "old.fwscene");
    EXPECT_EQ(actionTargets(first), c.actions) << "first load";
    saveScene(first, dir / "saved.fwscene");
    const Scene second = loadScene(dir / "saved.fwscene");
    EXPECT_EQ(actionTargets(second), c.actions) << "after save and load\n" << test::readFile(dir / "saved.fwscene");
    saveScene(second, dir / "again.fwscene");
    EXPECT_EQ(test::readFile(dir / "again.fwscene"), test::readFile(dir / "saved.fwscene"));
}

const TargetCase targetCases[] = {
    {"TargetAfterTriggerAcrossGaps",
     "FWSCENE 7\nentity=2|Door Trigger\ntrigger=2\ntriggeraction=2|5|9\ntriggeraction=2|2|0|a.wav\n"
     "entity=4|Lamp\nentity=9|Door\n",
     {{"Door Trigger", "Door"}, {"Door Trigger", ""}}},
    {"TargetBeforeTrigger",
     "FWSCENE 7\nentity=2|Bell\nentity=4|Filler\nentity=6|Bell Trigger\ntrigger=6\ntriggeraction=6|2|2\n",
     {{"Bell Trigger", "Bell"}}},
    // The starter scene after "Rock Small" (4) was deleted: the chime trigger
    // disables the chime source and destroys the rock that is gone.
    {"DeletedTarget",
     "FWSCENE 7\nentity=1|Terrain\nentity=2|Player Start\nentity=3|Rock\nentity=5|Crate\nentity=6|Crate Stack\n"
     "entity=7|Glow Stone\nentity=8|Chime Trigger\ntrigger=8\ntriggeraction=8|5|9\ntriggeraction=8|1|4\n"
     "entity=9|Chime Source\nentity=10|Tree\nentity=11|Tree Tall\nentity=12|Sapling\n",
     {{"Chime Trigger", "Chime Source"}, {"Chime Trigger", ""}}},
    {"TriggerAimedAtItself",
     "FWSCENE 7\nentity=3|Lamp\nentity=5|Reset\ntrigger=5\ntriggeraction=5|7|5\ntriggeraction=5|6|5\n",
     {{"Reset", "Reset"}, {"Reset", "Reset"}}},
    {"TriggersAimedAtEachOther",
     "FWSCENE 7\nentity=11|Ping\ntrigger=11\ntriggeraction=11|6|30\nentity=20|Gap\n"
     "entity=30|Pong\ntrigger=30\ntriggeraction=30|6|11\n",
     {{"Ping", "Pong"}, {"Pong", "Ping"}}},
};

INSTANTIATE_TEST_SUITE_P(SavedScenes, TriggerTargetRoundTrip, ::testing::ValuesIn(targetCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace halvek
