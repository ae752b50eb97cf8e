// Scene file reading and writing against a yardstick: the same content as a
// JSON document, parsed and dumped with nlohmann json. Two scenes: 10,000
// entities with every component set, and one character with 100,000 skin
// weights. Then reading 172,000 bare entities whose file ids are chosen to
// collide (multiples of 172,933) against the same entities numbered 1..n.
// Last, the editor's heavy case: the starter scene plus 100,000 crates with
// meshes at random places over its 64 m terrain (about 24 MB of text).
#include "engine/scene/SceneFile.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using halvek::Entity;
using halvek::Scene;
using nlohmann::json;

// Every optional component is set on each of the 10,000 entities, so reading and writing touch
// every section; values come from i so entities differ, e.g. i = 3 gets position (1.11, 0.033,
// -3.9), mesh models/rock_3.glb and mass 5.5.
Scene manyEntities() {
    Scene s("Bench");
    for (int i = 0; i < 10'000; ++i) {
        const float f = static_cast<float>(i);
        Entity& e = s.createEntity("Entity " + std::to_string(i));
        e.transform.position = {f * 0.37f, f * 0.011f, -f * 1.3f};
        e.transform.rotationDegrees = {0.5f * f, 90.0f, 12.25f};
        e.transform.scale = {1.0f, 1.5f, 2.0f};
        // i % 17 makes only 17 distinct mesh paths, repeated across the scene.
        e.mesh = halvek::MeshComponent{"models/rock_" + std::to_string(i % 17) + ".glb", static_cast<std::uint32_t>(i), true};
        halvek::TerrainComponent& t = e.terrain.emplace();
        t.sourcePath = "generated/terrain_" + std::to_string(i) + ".obj";
        t.stamps.push_back({1, f * 0.25f, f * 0.5f, 3.5f, 0.4f, 1.25f});
        halvek::MaterialComponent& m = e.material.emplace();
        m.baseColor = {0.1f, 0.2f, 0.3f, 1.0f};
        m.textures[0] = "textures/rock_albedo.png";
        e.rigidBody.emplace().mass = 2.5f + f;
        e.animation = halvek::AnimationComponent{"idle", 0.25f, 1.0f, true, true};
        e.replication.emplace();
        e.ai.emplace().persona = "guard";
        e.playerStart.emplace();
        e.audioSource.emplace().clip = "sounds/wind.wav";
        e.vegetation.emplace();
        halvek::CharacterComponent& c = e.character.emplace();
        c.rigSource = "models/hero.glb";
        c.skinSlots = {"body", "cape"};
        c.poseOverrides.push_back({"hand_l", {0.1f, 0.2f, 0.3f}, {10.0f, 20.0f, 30.0f}, {1.0f, 1.0f, 1.0f}});
        c.weightOverrides.push_back({static_cast<std::uint32_t>(i), 3, 0.75f});
        halvek::TriggerComponent& tr = e.trigger.emplace();
        tr.actions.push_back({halvek::TriggerActionKind::PlayAudio, 0, "sounds/ding.wav", "ding", 0.5f, {}, 1.0f, false});
    }
    return s;
}

// One entity carrying 100,000 weight overrides: vertex i, bone i % 64, weight in thousandths, e.g.
// i = 1234 gives bone 18 and weight 0.234.
Scene manyWeights() {
    Scene s("Weights");
    halvek::CharacterComponent& c = s.createEntity("Hero").character.emplace();
    c.rigSource = "models/hero.glb";
    for (int i = 0; i < 100'000; ++i)
        c.weightOverrides.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint16_t>(i % 64),
                                     static_cast<float>(i % 1000) / 1000.0f});
    return s;
}

// Floats go into the JSON document as the file's six-digit values, so both
// documents carry the same numbers.
double n(float v) {
    char buf[32];
    // Six significant digits in general form, then back through strtod, so 0.1f goes in as 0.1
    // rather than the float widened to 0.100000001490116; the terminator written after r.ptr is
    // needed because strtod reads up to a null.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    *r.ptr = '\0';
    return std::strtod(buf, nullptr);
}
// A bare three-element array, without x, y, z keys.
json v3(const glm::vec3& v) { return json::array({n(v.x), n(v.y), n(v.z)}); }

// World settings go in as a named object; each entity is an object with id, name, enabled and
// transform, and each component it has becomes a positional array without field names, while
// absent components get no key at all.
json toJson(const Scene& s) {
    const halvek::WorldSettings& w = s.world;
    json doc;
    doc["name"] = s.name();
    doc["world"] = {{"skyEnabled", w.skyEnabled}, {"dayNightCycle", w.dayNightCycle},
                    {"timeOfDayHours", n(w.timeOfDayHours)}, {"dayLengthMinutes", n(w.dayLengthMinutes)},
                    {"sunIntensity", n(w.sunIntensity)}, {"ambientIntensity", n(w.ambientIntensity)},
                    {"daySkyColor", v3(w.daySkyColor)}, {"nightSkyColor", v3(w.nightSkyColor)},
                    {"horizonColor", v3(w.horizonColor)}, {"showSun", w.showSun}, {"showMoon", w.showMoon},
                    {"showStars", w.showStars}, {"sunScale", n(w.sunScale)}, {"moonScale", n(w.moonScale)},
                    {"starBrightness", n(w.starBrightness)}, {"sunMesh", w.sunMesh}, {"moonMesh", w.moonMesh},
                    {"starMesh", w.starMesh}, {"worldMinY", n(w.worldMinY)}, {"worldMaxY", n(w.worldMaxY)},
                    {"killZ", n(w.killZ)}, {"respawnBelowKillZ", w.respawnBelowKillZ}};
    json entities = json::array();
    for (const Entity& e : s.entities()) {
        json j = {{"id", e.id}, {"name", e.name}, {"enabled", e.enabled},
                  {"transform", {v3(e.transform.position), v3(e.transform.rotationDegrees), v3(e.transform.scale)}}};
        if (e.mesh) j["mesh"] = {e.mesh->path, e.mesh->userValue, e.mesh->visible};
        if (e.terrain) {
            const auto& t = *e.terrain;
            json stamps = json::array();
            for (const auto& st : t.stamps)
                stamps.push_back({st.mode, n(st.x), n(st.z), n(st.radius), n(st.strength), n(st.targetHeight)});
            j["terrain"] = {t.sourcePath, n(t.sizeX), n(t.sizeZ), t.resolution, n(t.heightAmplitude),
                            n(t.frequency), t.seed, t.tilesX, t.tilesZ, n(t.tileSize), t.streamRadius,
                            t.maxResidentTiles, stamps};
        }
        if (e.material) {
            const auto& m = *e.material;
            j["material"] = {n(m.baseColor.r), n(m.baseColor.g), n(m.baseColor.b), n(m.baseColor.a), n(m.roughness),
                             n(m.metallic), n(m.emissive), m.textures[0], m.textures[1], m.textures[2], m.textures[3]};
        }
        if (e.rigidBody) {
            const auto& r = *e.rigidBody;
            // Enums are cast to int so the JSON holds their numeric values.
            j["rigidbody"] = {static_cast<int>(r.bodyType), static_cast<int>(r.collider), n(r.mass), v3(r.halfExtents),
                              n(r.radius), n(r.height), r.useGravity};
        }
        if (e.animation) {
            const auto& a = *e.animation;
            j["animation"] = {a.clip, n(a.time), n(a.speed), a.playing, a.loop};
        }
        if (e.replication) {
            const auto& r = *e.replication;
            j["replication"] = {r.replicated, r.replicateTransform, r.serverAuthority, r.userValue};
        }
        if (e.ai) {
            const auto& a = *e.ai;
            j["ai"] = {a.enabled, a.profile, a.mode, a.persona, a.memoryKey, a.maxReplyTokens};
        }
        if (e.playerStart) j["playerstart"] = {e.playerStart->enabled, e.playerStart->snapToTerrain, n(e.playerStart->eyeHeight)};
        if (e.audioSource) {
            const auto& a = *e.audioSource;
            j["audiosource"] = {a.clip, n(a.volume), n(a.pitch), a.loop, a.spatial, a.autoPlay, n(a.minDistance),
                                n(a.maxDistance), n(a.startDelay), n(a.fadeIn)};
        }
        if (e.vegetation) {
            const auto& v = *e.vegetation;
            j["vegetation"] = {v.harvestable, v.windMotion, n(v.windStrength), n(v.windSpeed), n(v.hitPoints), v.interaction};
        }
        if (e.character) {
            const auto& c = *e.character;
            json poses = json::array();
            for (const auto& p : c.poseOverrides) poses.push_back({p.bone, v3(p.offset), v3(p.rotationDegrees), v3(p.scale)});
            json weights = json::array();
            for (const auto& w2 : c.weightOverrides) weights.push_back({w2.vertex, w2.bone, n(w2.weight)});
            j["character"] = {c.playerControlled, c.controllerEnabled, n(c.capsuleRadius), n(c.capsuleHeight),
                              n(c.moveSpeed), n(c.sprintSpeed), n(c.jumpSpeed), c.rigSource, c.skinSlots, poses, weights};
        }
        if (e.trigger) {
            const auto& t = *e.trigger;
            json actions = json::array();
            for (const auto& a : t.actions)
                actions.push_back({static_cast<int>(a.kind), a.targetEntityId, a.asset, a.name, n(a.delay), v3(a.offset),
                                   n(a.volume), a.loop});
            // shape and event are cast to int, as kind is for each action above.
            j["trigger"] = {t.enabled, t.anyPlayer, t.once, t.serverAuthority, static_cast<int>(t.shape),
                            static_cast<int>(t.event), v3(t.halfExtents), n(t.radius), n(t.cooldown), actions};
        }
        entities.push_back(std::move(j));
    }
    doc["entities"] = std::move(entities);
    return doc;
}

// Reads the whole file as bytes into one string, so BM_JsonParse times this read as well as the
// parse.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Both forms of one scene, written once into a private folder.
struct Fixture {
    // Declared before doc, so scene is already moved in when the initializer list runs
    // toJson(scene); reordering these members would have toJson read an empty scene.
    Scene scene;
    json doc;
    fs::path dir;
    fs::path scenePath;
    fs::path jsonPath;
    std::size_t sceneBytes = 0;
    std::size_t jsonBytes = 0;

    Fixture(Scene s, const std::string& tag) : scene(std::move(s)), doc(toJson(scene)) {
        // The process id and tag keep parallel runs and the three fixtures from writing into the
        // same folder.
        dir = fs::temp_directory_path() / ("halvek-scene-bench-" + std::to_string(getpid()) + "-" + tag);
        fs::create_directories(dir);
        scenePath = dir / "scene.fwscene";
        jsonPath = dir / "scene.json";
        halvek::saveScene(scene, scenePath);
        std::ofstream(jsonPath, std::ios::binary) << doc.dump();
        // Sizes are taken from the written files, not from the in-memory data, and feed the
        // bytes-per-second counters.
        sceneBytes = fs::file_size(scenePath);
        jsonBytes = fs::file_size(jsonPath);
    }
    // The error_code overload keeps a failed cleanup from throwing out of a destructor at exit.
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// The starter scene with 100,000 copies of its crate, each at a random place
// and heading over the terrain, as a user fills a world.
Scene manyCrates() {
    // If no entity is named Crate, crate stays a default Entity; if several are, the last one
    // found is copied.
    Scene s = halvek::loadScene(fs::path(HALVEK_SOURCE_DIR) / "samples" / "Starter.fwscene");
    Entity crate;
    for (const Entity& e : s.entities())
        if (e.name == "Crate") crate = e;
    // Fixed seed, so every run places the same crates and the file size stays the same.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> across(-32.0f, 32.0f);
    std::uniform_real_distribution<float> height(0.0f, 3.0f);
    std::uniform_real_distribution<float> heading(0.0f, 360.0f);
    // Reserving 100,000 extra entries up front keeps the loop from regrowing the entity storage as
    // crates are added.
    s.entities().reserve(s.entities().size() + 100'000);
    for (int i = 0; i < 100'000; ++i) {
        Entity& e = s.createEntity("Crate " + std::to_string(i));
        halvek::copyComponentSet(crate, e);
        // Position and heading are set after the component copy, so each crate gets its own place.
        e.transform.position = {across(rng), height(rng), across(rng)};
        e.transform.rotationDegrees = {0.0f, heading(rng), 0.0f};
    }
    return s;
}

// Indexed by range(0): 0, 1 and 2 match the cases in fixture().
const char* const kFixtureNames[] = {"10k entities", "100k skin weights", "starter + 100k crates"};

// Function-local statics build each fixture on first use and keep it, with its files, until exit;
// the entities and weights fixtures are built on any call, the crates one only once 2 is asked
// for, and any value other than 0 or 2 returns weights.
Fixture& fixture(int which) {
    static Fixture entities(manyEntities(), "entities");
    static Fixture weights(manyWeights(), "weights");
    if (which == 2) {
        static Fixture crates(manyCrates(), "crates");
        return crates;
    }
    return which == 0 ? entities : weights;
}

// Bytes per iteration are the size of the file each benchmark reads or writes, so the scene file
// and JSON rates each use their own size.
void setLabel(benchmark::State& state, std::size_t bytes) {
    state.SetLabel(kFixtureNames[state.range(0)]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_LoadScene(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The scene is destroyed at the end of each iteration, so its teardown is timed too.
        Scene s = halvek::loadScene(f.scenePath);
        benchmark::DoNotOptimize(s.entities().data());
    }
    setLabel(state, f.sceneBytes);
}

void BM_JsonParse(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        json doc = json::parse(readAll(f.jsonPath));
        benchmark::DoNotOptimize(doc.size());
    }
    setLabel(state, f.jsonBytes);
}

void BM_SaveScene(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    const fs::path out = f.dir / "saved.fwscene";
    // Overwrites the same file each iteration; the counter uses the fixture's first save size.
    for (auto _ : state) halvek::saveScene(f.scene, out);
    setLabel(state, f.sceneBytes);
}

void BM_JsonDump(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    const fs::path out = f.dir / "saved.json";
    for (auto _ : state) {
        // The dump is inside the timed loop, so the time covers building the text as well as
        // writing it, and trunc makes each write replace the whole file.
        const std::string text = f.doc.dump();
        std::ofstream(out, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    setLabel(state, f.jsonBytes);
}

// 172,000 "entity=" lines (3.5 MB): ids 1..n, or ids k x 172,933, which a
// table hashing ids by value puts into one bucket.
struct IdsFixture {
    fs::path path;
    std::size_t bytes = 0;

    // Step 1 gives ids 1 to 172,000; step 172,933 gives 172,933, 345,866 and so on up to 172,000 ×
    // 172,933 = 29,744,476,000, which needs more than 32 bits, hence the 64-bit counter.
    explicit IdsFixture(std::uint64_t step) {
        std::string text = "FWSCENE 7\nname=Ids\n";
        for (std::uint64_t k = 1; k <= 172'000; ++k) {
            text += "entity=";
            text += std::to_string(k * step);
            text += "|E\n";
        }
        // The step is part of the name so the two fixtures write separate files.
        path = fs::temp_directory_path() /
               ("halvek-scene-bench-" + std::to_string(getpid()) + "-ids-" + std::to_string(step) + ".fwscene");
        std::ofstream(path, std::ios::binary) << text;
        bytes = text.size();
    }
    ~IdsFixture() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

void BM_LoadSceneIds(benchmark::State& state) {
    // Both statics are built on the first run of either argument, each writing its file once.
    static IdsFixture sequential(1);
    static IdsFixture colliding(172'933);
    IdsFixture& f = state.range(0) == 0 ? sequential : colliding;
    for (auto _ : state) {
        Scene s = halvek::loadScene(f.path);
        benchmark::DoNotOptimize(s.entities().data());
    }
    state.SetLabel(state.range(0) == 0 ? "172k entities, ids 1..n" : "172k entities, ids k*172933");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

// Reading runs on the job workers too, so reading and its yardstick are timed
// by the wall clock.
BENCHMARK(BM_LoadScene)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadSceneIds)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JsonParse)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
// No UseRealTime here: saving is timed by the main thread's CPU time, unlike reading.
BENCHMARK(BM_SaveScene)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonDump)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
