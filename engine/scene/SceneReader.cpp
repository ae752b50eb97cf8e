// Reads ".fwscene" text of versions 1 to 7 into a fresh scene, and places
// prefabs read from their files.
#include "engine/scene/SceneFile.h"
#include "platform/files/FolderDescriptor.h"
#include "platform/files/RegularFile.h"
#include "engine/jobs/JobSystem.h"
#include "engine/scene/SceneFileIdHash.h"
#include "engine/scene/SceneFormat.h"
#include "engine/scene/SceneText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unistd.h>

namespace halvek {
namespace {

using Fields = std::vector<std::string_view>;

std::string textField(const Fields& f, std::size_t i, std::string_view fallback = {}) {
    return std::string(i < f.size() ? f[i] : fallback);
}

bool boolField(const Fields& f, std::size_t i, bool fallback) { return intFieldOr(f, i, fallback ? 1 : 0) != 0; }

// Enumerations keep the low 8 bits of the integer read.
template <typename T = std::uint8_t>
T u8Field(const Fields& f, std::size_t i, int fallback) {
    return static_cast<T>(static_cast<std::uint8_t>(intFieldOr(f, i, fallback)));
}

std::uint16_t u16Clamped(const Fields& f, std::size_t i, int fallback, int lo, int hi) {
    return static_cast<std::uint16_t>(std::clamp(intFieldOr(f, i, fallback), lo, hi));
}

glm::vec3 vec3Field(const Fields& f, std::size_t i, const glm::vec3& fallback) {
    return {floatFieldOr(f, i, fallback.x), floatFieldOr(f, i + 1, fallback.y), floatFieldOr(f, i + 2, fallback.z)};
}

void readWorld(WorldSettings& w, const Fields& f) {
    const WorldSettings d;
    w.skyEnabled = boolField(f, 0, d.skyEnabled);
    w.dayNightCycle = boolField(f, 1, d.dayNightCycle);
    w.timeOfDayHours = floatFieldOr(f, 2, d.timeOfDayHours);
    w.dayLengthMinutes = floatFieldOr(f, 3, d.dayLengthMinutes);
    w.sunIntensity = floatFieldOr(f, 4, d.sunIntensity);
    w.ambientIntensity = floatFieldOr(f, 5, d.ambientIntensity);
    w.daySkyColor = vec3Field(f, 6, d.daySkyColor);
    w.nightSkyColor = vec3Field(f, 9, d.nightSkyColor);
    w.horizonColor = vec3Field(f, 12, d.horizonColor);
    w.showSun = boolField(f, 15, d.showSun);
    w.showMoon = boolField(f, 16, d.showMoon);
    w.showStars = boolField(f, 17, d.showStars);
    w.sunScale = floatFieldOr(f, 18, d.sunScale);
    w.moonScale = floatFieldOr(f, 19, d.moonScale);
    w.starBrightness = floatFieldOr(f, 20, d.starBrightness);
    // A missing text leaves the field as it was.
    if (f.size() > 21) w.sunMesh = std::string(f[21]);
    if (f.size() > 22) w.moonMesh = std::string(f[22]);
    if (f.size() > 23) w.starMesh = std::string(f[23]);
    w.worldMinY = floatFieldOr(f, 24, d.worldMinY);
    w.worldMaxY = floatFieldOr(f, 25, d.worldMaxY);
    w.killZ = floatFieldOr(f, 26, d.killZ);
    w.respawnBelowKillZ = boolField(f, 27, d.respawnBelowKillZ);
}

// Field 0 of a keyed line: a file id has no default, so an empty field fails
// like any other text that is not a number.
std::uint64_t fileIdField(const Fields& f) {
    if (f[0].empty()) throw SceneFieldNotANumber("invalid stoull argument", f[0]);
    return u64FieldOr(f, 0, 0);
}

TerrainComponent readTerrain(const Fields& f) {
    TerrainComponent t;
    t.sourcePath = textField(f, 1);
    t.sizeX = floatFieldOr(f, 2, 64.0f);
    t.sizeZ = floatFieldOr(f, 3, 64.0f);
    // Signed on disk in older files; kept in the unsigned field as it is.
    t.resolution = u32FieldOr(f, 4, 65);
    t.heightAmplitude = floatFieldOr(f, 5, 6.0f);
    t.frequency = floatFieldOr(f, 6, 0.075f);
    t.seed = u32FieldOr(f, 7, 1);
    t.tilesX = u16Clamped(f, 8, 1, 1, 256);
    t.tilesZ = u16Clamped(f, 9, 1, 1, 256);
    t.tileSize = floatFieldOr(f, 10, t.sizeX / static_cast<float>(t.tilesX));
    t.streamRadius = u16Clamped(f, 11, 4, 1, 32);
    t.maxResidentTiles = u16Clamped(f, 12, 192, 16, 4096);
    return t;
}

TerrainStamp readStamp(const Fields& f) {
    TerrainStamp s;
    s.mode = u8Field(f, 1, 0);
    s.x = floatFieldOr(f, 2, 0.0f);
    s.z = floatFieldOr(f, 3, 0.0f);
    s.radius = floatFieldOr(f, 4, 2.5f);
    s.strength = floatFieldOr(f, 5, 0.35f);
    s.targetHeight = floatFieldOr(f, 6, 0.0f);
    return s;
}

MaterialComponent readMaterial(const Fields& f) {
    MaterialComponent m;
    m.baseColor = {floatFieldOr(f, 1, 0.65f), floatFieldOr(f, 2, 0.65f), floatFieldOr(f, 3, 0.65f),
                   floatFieldOr(f, 4, 1.0f)};
    m.roughness = floatFieldOr(f, 5, 0.65f);
    m.metallic = floatFieldOr(f, 6, 0.0f);
    m.emissive = floatFieldOr(f, 7, 0.0f);
    for (std::size_t i = 0; i < 4; ++i) m.textures[i] = textField(f, 8 + i);
    return m;
}

RigidBodyComponent readRigidBody(const Fields& f) {
    RigidBodyComponent r;
    r.bodyType = u8Field<RigidBodyType>(f, 1, 0);
    r.collider = u8Field<ColliderShape>(f, 2, 0);
    r.mass = floatFieldOr(f, 3, 1.0f);
    r.halfExtents = vec3Field(f, 4, glm::vec3(0.5f));
    r.radius = floatFieldOr(f, 7, 0.5f);
    r.height = floatFieldOr(f, 8, 1.0f);
    r.useGravity = boolField(f, 9, true);
    return r;
}

AnimationComponent readAnimation(const Fields& f) {
    AnimationComponent a;
    a.clip = textField(f, 1);
    a.time = floatFieldOr(f, 2, 0.0f);
    a.speed = floatFieldOr(f, 3, 1.0f);
    a.playing = boolField(f, 4, true);
    a.loop = boolField(f, 5, true);
    return a;
}

ReplicationComponent readReplication(const Fields& f) {
    ReplicationComponent r;
    r.replicated = boolField(f, 1, true);
    r.replicateTransform = boolField(f, 2, true);
    r.serverAuthority = boolField(f, 3, true);
    r.userValue = u32FieldOr(f, 4, 0);
    return r;
}

AiComponent readAi(const Fields& f) {
    AiComponent a;
    a.enabled = boolField(f, 1, true);
    a.profile = textField(f, 2, "qwen15-local");
    a.mode = textField(f, 3, "npc");
    a.persona = textField(f, 4);
    a.memoryKey = textField(f, 5);
    a.maxReplyTokens = u32FieldOr(f, 6, 80);
    return a;
}

PlayerStartComponent readPlayerStart(const Fields& f) {
    PlayerStartComponent p;
    p.enabled = boolField(f, 1, true);
    p.snapToTerrain = boolField(f, 2, true);
    p.eyeHeight = floatFieldOr(f, 3, 1.68f);
    return p;
}

AudioSourceComponent readAudioSource(const Fields& f) {
    AudioSourceComponent a;
    a.clip = textField(f, 1);
    a.volume = floatFieldOr(f, 2, 1.0f);
    a.pitch = floatFieldOr(f, 3, 1.0f);
    a.loop = boolField(f, 4, false);
    a.spatial = boolField(f, 5, true);
    a.autoPlay = boolField(f, 6, true);
    a.minDistance = floatFieldOr(f, 7, 1.0f);
    a.maxDistance = floatFieldOr(f, 8, 24.0f);
    a.startDelay = floatFieldOr(f, 9, 0.0f);
    a.fadeIn = floatFieldOr(f, 10, 0.0f);
    return a;
}

VegetationComponent readVegetation(const Fields& f) {
    VegetationComponent v;
    v.harvestable = boolField(f, 1, false);
    v.windMotion = boolField(f, 2, true);
    v.windStrength = floatFieldOr(f, 3, 0.12f);
    v.windSpeed = floatFieldOr(f, 4, 1.0f);
    v.hitPoints = floatFieldOr(f, 5, 100.0f);
    v.interaction = textField(f, 6, "none");
    return v;
}

CharacterComponent readCharacter(const Fields& f) {
    CharacterComponent c;
    c.playerControlled = boolField(f, 1, false);
    c.controllerEnabled = boolField(f, 2, true);
    c.capsuleRadius = floatFieldOr(f, 3, 0.35f);
    c.capsuleHeight = floatFieldOr(f, 4, 1.8f);
    c.moveSpeed = floatFieldOr(f, 5, 5.0f);
    c.sprintSpeed = floatFieldOr(f, 6, 9.0f);
    c.jumpSpeed = floatFieldOr(f, 7, 5.5f);
    c.rigSource = textField(f, 8);
    if (f.size() > 9) c.skinSlots = splitFields(f[9], ';');
    return c;
}

BonePoseOverride readBonePose(const Fields& f) {
    BonePoseOverride p;
    p.bone = textField(f, 1);
    p.offset = vec3Field(f, 2, glm::vec3(0.0f));
    p.rotationDegrees = vec3Field(f, 5, glm::vec3(0.0f));
    p.scale = vec3Field(f, 8, glm::vec3(1.0f));
    return p;
}

WeightOverride readWeight(const Fields& f) {
    WeightOverride w;
    w.vertex = static_cast<std::uint32_t>(std::max<std::int64_t>(wideIntFieldOr(f, 1, 0), 0));
    w.bone = u16Clamped(f, 2, 0, 0, 65535);
    w.weight = std::clamp(floatFieldOr(f, 3, 1.0f), 0.0f, 1.0f);
    return w;
}

TriggerComponent readTrigger(const Fields& f) {
    TriggerComponent t;
    t.enabled = boolField(f, 1, true);
    t.anyPlayer = boolField(f, 2, true);
    t.once = boolField(f, 3, false);
    t.serverAuthority = boolField(f, 4, true);
    t.shape = u8Field<TriggerShape>(f, 5, 0);
    t.event = u8Field<TriggerEvent>(f, 6, 0);
    t.halfExtents = vec3Field(f, 7, glm::vec3(1.0f));
    t.radius = floatFieldOr(f, 10, 1.5f);
    t.cooldown = floatFieldOr(f, 11, 0.0f);
    return t;
}

TriggerAction readTriggerAction(const Fields& f) {
    TriggerAction a;
    a.kind = u8Field<TriggerActionKind>(f, 1, 0);
    a.targetEntityId = u64FieldOr(f, 2, 0);
    a.asset = textField(f, 3);
    a.name = textField(f, 4);
    a.delay = floatFieldOr(f, 5, 0.0f);
    a.offset = vec3Field(f, 6, glm::vec3(0.0f));
    a.volume = floatFieldOr(f, 9, 1.0f);
    a.loop = boolField(f, 10, false);
    return a;
}

void applyComponentLine(Entity& e, std::string_view key, const Fields& f) {
    if (key == "enabled") {
        e.enabled = boolField(f, 1, true);
    } else if (key == "transform") {
        e.transform.position = vec3Field(f, 1, glm::vec3(0.0f));
        e.transform.rotationDegrees = vec3Field(f, 4, glm::vec3(0.0f));
        e.transform.scale = vec3Field(f, 7, glm::vec3(1.0f));
    } else if (key == "mesh") {
        MeshComponent m;
        m.path = textField(f, 1);
        m.userValue = u32FieldOr(f, 2, 0);
        m.visible = boolField(f, 3, true);
        e.mesh = std::move(m);
    } else if (key == "terrain") {
        e.terrain = readTerrain(f);
    } else if (key == "terrainedit") {
        const TerrainStamp s = readStamp(f);
        if (!e.terrain) e.terrain.emplace();
        e.terrain->stamps.push_back(s);
    } else if (key == "material") {
        e.material = readMaterial(f);
    } else if (key == "rigidbody") {
        e.rigidBody = readRigidBody(f);
    } else if (key == "animation") {
        e.animation = readAnimation(f);
    } else if (key == "replication") {
        e.replication = readReplication(f);
    } else if (key == "ai") {
        e.ai = readAi(f);
    } else if (key == "playerstart") {
        e.playerStart = readPlayerStart(f);
    } else if (key == "audiosource") {
        e.audioSource = readAudioSource(f);
    } else if (key == "vegetation") {
        e.vegetation = readVegetation(f);
    } else if (key == "character") {
        e.character = readCharacter(f);
    } else if (key == "bonepose") {
        BonePoseOverride p = readBonePose(f);
        if (!e.character) e.character.emplace();
        e.character->poseOverrides.push_back(std::move(p));
    } else if (key == "skinweight") {
        const WeightOverride w = readWeight(f);
        if (!e.character) e.character.emplace();
        e.character->weightOverrides.push_back(w);
    } else if (key == "trigger") {
        e.trigger = readTrigger(f);
    } else if (key == "triggeraction") {
        TriggerAction a = readTriggerAction(f);
        if (!e.trigger) e.trigger.emplace();
        e.trigger->actions.push_back(std::move(a));
    }
}

// File id -> index into the entity list. The list only grows while reading,
// so indices stay valid. Files the engine writes list their ids in rising
// order, so they go into a sorted list (appending, found by halving); the
// first id out of that order moves everything into a hash table, whose ids
// are mixed before bucketing so that no choice of ids makes it slow. A
// repeated id names the entity read last with it, as before.
class FileIdIndex {
public:
    void reserve(std::size_t count) { sorted_.reserve(count); }

    void add(std::uint64_t fileId, std::size_t index) {
        if (!hashed_ && (sorted_.empty() || fileId > sorted_.back().first)) {
            sorted_.emplace_back(fileId, index);
            return;
        }
        if (!hashed_) {
            table_.reserve(sorted_.capacity());
            for (const auto& [id, at] : sorted_) table_.emplace(id, at);
            sorted_ = {};
            hashed_ = true;
        }
        table_[fileId] = index;
    }

    // The index of the entity read with `fileId`, or npos.
    std::size_t find(std::uint64_t fileId) const {
        if (hashed_) {
            const auto it = table_.find(fileId);
            return it != table_.end() ? it->second : npos;
        }
        const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), fileId,
                                         [](const auto& entry, std::uint64_t id) { return entry.first < id; });
        return it != sorted_.end() && it->first == fileId ? it->second : npos;
    }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    std::vector<std::pair<std::uint64_t, std::size_t>> sorted_;
    std::unordered_map<std::uint64_t, std::size_t, SceneFileIdHash> table_;
    bool hashed_ = false;
};

// A trigger action names its target by the target's id in the file, like the
// component lines do; the entities got new ids while reading, so the targets
// are translated once every entity line is read (a target may come later in
// the file than its trigger). A target that no entity of the file carries
// becomes 0, no target, rather than whichever entity now has that number.
void retargetTriggerActions(Scene& scene, const FileIdIndex& byFileId) {
    for (Entity& e : scene.entities()) {
        if (!e.trigger) continue;
        for (TriggerAction& a : e.trigger->actions) {
            if (a.targetEntityId == 0) continue;
            const std::size_t at = byFileId.find(a.targetEntityId);
            a.targetEntityId = at != FileIdIndex::npos ? scene.entities()[at].id : 0;
        }
    }
}

// Cuts the text into lines at LF the way a stream is read line by line.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) {}
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

constexpr std::string_view kEntityLine = "\nentity=";

// Where the next "\nentity=" lies that starts at or after `from` and ends by
// `limit`, or npos. Most lines are not entity lines: searching for the whole
// marker at once beats stopping at every line break.
std::size_t findEntityLine(std::string_view text, std::size_t from, std::size_t limit) {
    limit = std::min(limit, text.size());
    if (from >= limit) return std::string_view::npos;
    const void* hit = ::memmem(text.data() + from, limit - from, kEntityLine.data(), kEntityLine.size());
    return hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
                          : std::string_view::npos;
}

// Whether the "entity=" line whose value starts at `value` makes an entity:
// in a version-1 file every one does, otherwise only those with at least one
// field, that is a value that is not empty once one trailing CR is removed.
bool entityLineMakesEntity(std::string_view text, std::size_t value, bool version1) {
    if (version1) return true;
    if (value >= text.size() || text[value] == '\n') return false;
    return !(text[value] == '\r' && (value + 1 == text.size() || text[value + 1] == '\n'));
}

// A run of whole lines, [begin, end) of the text, read on its own: `begin` is
// the start of a line and `end` the start of the next run's first line or the
// text's end. Its entities go to the scene's slots from `firstSlot` on, which
// exist before the run is read.
struct TextRun {
    std::size_t begin = 0;
    std::size_t end = 0;
    // The first run, whose slots and file ids are those of the whole text.
    bool first = false;
    std::size_t entityCount = 0;
    std::size_t firstSlot = 0;
    // File ids of this run's entities, by their slot within the run.
    FileIdIndex byFileId;
    // The same in file order, for runs after the first, whose ids join the
    // whole text's index once the runs before them are done.
    std::vector<std::pair<std::uint64_t, std::size_t>> fileIdsInOrder;
    // Lines that depend on what the runs before this one read, in file order:
    // "name=" and "world=" lines and component lines for an entity that is not
    // in this run. They are applied when the runs are joined.
    std::vector<std::string_view> laterLines;
    // The first error of the run; reading stopped at its line, which starts
    // at `errorLine` in the text.
    std::exception_ptr error;
    std::size_t errorLine = 0;
};

// How many entities the run's lines make: the lines beginning with "entity="
// (each follows a line break, the run's first one too) that make one.
std::size_t countRunEntities(std::string_view text, const TextRun& run, bool version1) {
    std::size_t count = 0;
    // A marker ending by run.end + 6 starts a line before run.end.
    const std::size_t limit = run.end + kEntityLine.size() - 2;
    for (std::size_t at = findEntityLine(text, run.begin - 1, limit); at != std::string_view::npos;
         at = findEntityLine(text, at + kEntityLine.size(), limit))
        if (entityLineMakesEntity(text, at + kEntityLine.size(), version1)) ++count;
    return count;
}

// How many entity slots exist while runs already fill them: the thread that
// makes the entities publishes its count now and then, and a run waits for a
// slot before it writes into it. Making them never waits for the runs.
class SlotProgress {
public:
    void publish(std::size_t made) {
        made_.store(made, std::memory_order_release);
        made_.notify_all();
    }
    // Wakes every waiting run for good; their slots will never come.
    void abandon() {
        abandoned_.store(true, std::memory_order_release);
        publish(std::numeric_limits<std::size_t>::max());
    }
    // Waits until `slot` exists; throws when making the slots was given up.
    void waitFor(std::size_t slot) {
        std::size_t made = made_.load(std::memory_order_acquire);
        while (made <= slot) {
            made_.wait(made, std::memory_order_acquire);
            made = made_.load(std::memory_order_acquire);
        }
        if (abandoned_.load(std::memory_order_acquire)) throw std::runtime_error("scene entities were not made");
    }

private:
    std::atomic<std::size_t> made_{0};
    std::atomic<bool> abandoned_{false};
};

// Which runs have had the pages of their slots mapped in (see touchSlots).
// Whoever claims a run first touches it, a worker or the thread that makes
// the entities; that thread waits only for a touch another thread has begun,
// and a touch waits for nothing.
class RunTouches {
public:
    explicit RunTouches(std::size_t runs) : state_(new std::atomic<int>[runs]()) {}

    // True when the caller is now the one to touch run `k`.
    bool claim(std::size_t k) {
        int expected = kUntouched;
        return state_[k].compare_exchange_strong(expected, kTouching, std::memory_order_acq_rel);
    }
    void done(std::size_t k) {
        state_[k].store(kTouched, std::memory_order_release);
        state_[k].notify_all();
    }
    void waitDone(std::size_t k) {
        for (int state = state_[k].load(std::memory_order_acquire); state != kTouched;
             state = state_[k].load(std::memory_order_acquire))
            state_[k].wait(state, std::memory_order_acquire);
    }

private:
    static constexpr int kUntouched = 0;
    static constexpr int kTouching = 1;
    static constexpr int kTouched = 2;
    std::unique_ptr<std::atomic<int>[]> state_;
};

// Maps in the pages of the list's reserved storage for the run's slots
// before any entity is made there: the system hands out those pages to a
// few threads side by side instead of to the one thread that makes the
// entities, page by page.
void touchSlots(std::vector<Entity>& entities, const TextRun& run) {
    constexpr std::size_t kPage = 4096;
    auto* const begin = reinterpret_cast<volatile unsigned char*>(entities.data() + run.firstSlot);
    const std::size_t bytes = run.entityCount * sizeof(Entity);
    for (std::size_t at = 0; at < bytes; at += kPage) begin[at] = 0;
}

// Makes the scene's entities (ids 1, 2, 3, ...) run by run in the list's
// reserved storage, publishing the progress every few thousand entities.
// With `touches`, each run's pages are mapped in before its entities are made.
void makeEntities(Scene& scene, const std::vector<TextRun>& runs, RunTouches* touches, SlotProgress* progress) {
    constexpr std::size_t kPublishEvery = 4096;
    try {
        std::size_t made = 0;
        for (std::size_t k = 0; k < runs.size(); ++k) {
            if (touches != nullptr) {
                if (touches->claim(k)) {
                    touchSlots(scene.entities(), runs[k]);
                    touches->done(k);
                } else {
                    touches->waitDone(k);
                }
            }
            for (std::size_t i = 0; i < runs[k].entityCount; ++i) {
                scene.createEntity(std::string());
                if (progress != nullptr && ++made % kPublishEvery == 0) progress->publish(made);
            }
        }
        if (progress != nullptr) progress->publish(made);
    } catch (...) {
        if (progress != nullptr) progress->abandon();
        throw;
    }
}

// The scene slot of the run's entity number `index`, once it exists. A run's
// entities are counted by the same test of each line that makes them, so a
// run never makes more than it counted; should it, the read fails rather than
// write past the run's slots.
std::size_t claimSlot(const TextRun& run, std::size_t index, SlotProgress* progress) {
    if (index >= run.entityCount) throw std::logic_error("scene text run makes more entities than counted");
    const std::size_t slot = run.firstSlot + index;
    if (progress != nullptr) progress->waitFor(slot);
    return slot;
}

// Reads the run's lines into its entity slots. An entity's own lines follow
// its "entity=" line, so the run resolves nearly all of its component lines
// itself; the rest wait in `laterLines`.
void readRun(std::string_view text, TextRun& run, Entity* slots, bool version1, SlotProgress* progress) {
    std::string_view line;
    try {
        LineCursor lines(text.substr(run.begin, run.end - run.begin));
        const bool keepOrder = !run.first;
        if (keepOrder) run.fileIdsInOrder.reserve(run.entityCount);
        run.byFileId.reserve(run.entityCount);
        std::size_t made = 0;
        std::uint64_t lastFileId = 0;
        std::size_t lastSlot = 0;
        bool lastValid = false;
        Fields fields;
        while (lines.next(line)) {
            if (line.starts_with("name=")) {
                run.laterLines.push_back(line);
                continue;
            }
            const std::size_t eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            const std::string_view key = line.substr(0, eq);
            splitFieldViews(line.substr(eq + 1), '|', fields);

            if (key == "world") {
                run.laterLines.push_back(line);
            } else if (key == "entity" && version1) {
                Entity& e = slots[claimSlot(run, made++, progress)];
                e.name = fields.empty() ? std::string("Entity") : std::string(fields[0]);
                e.transform.position = vec3Field(fields, 1, glm::vec3(0.0f));
            } else if (key == "entity" && !fields.empty()) {
                // An entity with an empty name is written as "entity=<id>|", which
                // splits into the id alone; it is read as that entity all the same.
                const std::uint64_t fileId = fileIdField(fields);
                slots[claimSlot(run, made, progress)].name = textField(fields, 1);
                run.byFileId.add(fileId, made);
                if (keepOrder) run.fileIdsInOrder.emplace_back(fileId, made);
                ++made;
                lastValid = false;
            } else if (!fields.empty()) {
                const std::uint64_t fileId = fileIdField(fields);
                // An entity's lines come together; remember the last lookup.
                if (!lastValid || fileId != lastFileId) {
                    const std::size_t at = run.byFileId.find(fileId);
                    if (at == FileIdIndex::npos) {
                        run.laterLines.push_back(line);
                        continue;
                    }
                    lastFileId = fileId;
                    lastSlot = at;
                    lastValid = true;
                }
                applyComponentLine(slots[run.firstSlot + lastSlot], key, fields);
            }
        }
    } catch (...) {
        run.error = std::current_exception();
        if (line.data() != nullptr) run.errorLine = static_cast<std::size_t>(line.data() - text.data());
    }
}

// The text of a refused field or key as a message shows it: an empty field
// by name, bytes below 0x20 and 0x7F as \u00XX, so that a message cannot
// steer the terminal it is printed on, and "..." after a cut.
std::string shownText(std::string_view text, bool cut) {
    if (text.empty()) return "an empty field";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    if (cut) out += "...";
    return out;
}

// "<path>: line 6, transform: 1e39 is out of range": the line is counted
// from the text's start (the header is line 1), the key is the line's own.
std::string lineMessage(std::string_view text, const std::string& path, std::size_t lineStart,
                        const std::string& field, bool cut, const char* fault) {
    const std::string_view before = text.substr(0, lineStart);
    const std::size_t lineNumber = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    std::string_view line = text.substr(lineStart);
    line = line.substr(0, line.find('\n'));
    const std::string_view key = line.substr(0, line.find('='));
    return path + ": line " + std::to_string(lineNumber) + ", " +
           shownText(key.substr(0, kShownFieldBytes), key.size() > kShownFieldBytes) + ": " + shownText(field, cut) +
           " " + fault;
}

// Raises `error`, which the line starting at `lineStart` caused; a field
// that is not a number or out of range is named with its line and key, with
// the exception's kind kept.
[[noreturn]] void rethrowAtLine(std::string_view text, const std::string& path, std::size_t lineStart,
                                const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SceneFieldNotANumber& e) {
        throw std::invalid_argument(lineMessage(text, path, lineStart, e.field, e.cut, "is not a number"));
    } catch (const SceneFieldOutOfRange& e) {
        throw std::out_of_range(lineMessage(text, path, lineStart, e.field, e.cut, "is out of range"));
    }
}

// A line a run left for later, read against the entities of the runs before
// it (`earlier` holds their file ids), exactly as the line would have been
// read in one pass over the text.
void applyLaterLine(Scene& scene, const FileIdIndex& earlier, std::string_view line, Fields& fields) {
    if (line.starts_with("name=")) {
        scene.setName(std::string(line.substr(5)));
        return;
    }
    const std::size_t eq = line.find('=');
    const std::string_view key = line.substr(0, eq);
    splitFieldViews(line.substr(eq + 1), '|', fields);
    if (key == "world") {
        readWorld(scene.world, fields);
        return;
    }
    const std::size_t at = earlier.find(fileIdField(fields));
    if (at != FileIdIndex::npos) applyComponentLine(scene.entities()[at], key, fields);
}

// Cuts the lines after the header into runs that start at "entity=" lines:
// about `runs` of them, at even distances, each beginning at the first entity
// line from its mark on. Cuts are searched forward only, so cutting reads
// each byte once.
std::vector<TextRun> cutRuns(std::string_view text, std::size_t body, std::size_t runs) {
    std::vector<TextRun> out;
    out.emplace_back();
    out.back().begin = body;
    out.back().end = text.size();
    out.back().first = true;
    if (runs <= 1) return out;
    const std::size_t step = (text.size() - body) / runs;
    std::size_t from = body;
    for (std::size_t k = 1; k < runs; ++k) {
        from = std::max(from, body + step * k);
        const std::size_t at = findEntityLine(text, from - 1, text.size());
        if (at == std::string_view::npos) break;
        const std::size_t cut = at + 1;
        out.back().end = cut;
        out.emplace_back();
        out.back().begin = cut;
        out.back().end = text.size();
        from = cut + 1;
    }
    return out;
}

// The bytes of a scene file, read straight into one buffer.
struct SceneFileBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;

    std::string_view text() const { return std::string_view(data.get(), size); }
};

// Reads the whole file: a regular file, read up to the size it has when
// opened in a few slices side by side, straight into place; a slice that
// comes back short ends the text there. Anything that is no regular file (a
// FIFO, a device, a socket) is refused without waiting on it.
SceneFileBytes readSceneFileBytes(const std::filesystem::path& path) {
    const auto cannotRead = [&path] { return std::runtime_error("Cannot open scene: " + path.string()); };
    std::string refusal;
    const RegularFile file = openRegularFile(path, refusal);
    if (!refusal.empty()) throw std::runtime_error("Cannot open scene: " + path.string() + ": " + refusal);
    if (!file.fd.valid()) throw cannotRead();
    SceneFileBytes out;
    if (file.size == 0) return out;
    const auto size = static_cast<std::size_t>(file.size);
    out.data.reset(new char[size]);
    // Slices of at least 4 MiB, at most one per worker and the caller:
    // smaller files are read faster than the workers wake up.
    constexpr std::size_t kMinSlice = std::size_t{4} << 20;
    const std::size_t slices =
        size / kMinSlice < 2
            ? 1
            : std::min<std::size_t>(size / kMinSlice, static_cast<std::size_t>(JobSystem::instance().workerCount() + 1));
    const auto sliceBegin = [&](std::size_t k) { return k == slices ? size : size / slices * k; };
    std::vector<std::int64_t> got(slices, 0);
    const auto readSlice = [&](std::uint64_t k) {
        const std::size_t begin = sliceBegin(k);
        got[k] = readFileAt(file.fd.get(), out.data.get() + begin, sliceBegin(k + 1) - begin, begin);
    };
    if (slices == 1)
        readSlice(0);
    else
        JobSystem::instance().parallelFor(slices, readSlice, 1);
    for (std::size_t k = 0; k < slices; ++k) {
        if (got[k] < 0) throw cannotRead();
        out.size += static_cast<std::size_t>(got[k]);
        if (static_cast<std::size_t>(got[k]) < sliceBegin(k + 1) - sliceBegin(k)) return out;
    }
    return out;
}

} // namespace

Scene readSceneText(std::string_view text, const std::string& path) {
    return readSceneText(text, path, SceneTextSplit{});
}

Scene readSceneText(std::string_view text, const std::string& path, const SceneTextSplit& split) {
    LineCursor lines(text);
    std::string_view header;
    if (!lines.next(header)) throw std::runtime_error("Empty scene: " + path);
    if (header.size() != 9 || header.substr(0, 8) != "FWSCENE " || header[8] < '1' || header[8] > '7')
        throw std::runtime_error("Invalid scene header: " + path);
    const bool version1 = header[8] == '1';

    Scene scene("Untitled");
    const std::size_t body = text.find('\n');
    if (body == std::string_view::npos) return scene;

    // Large texts are read in runs on the job workers; each run needs at
    // least `minRunBytes`, so the number of runs follows the bytes given.
    // A few runs per worker let the workers that are done first take the
    // runs left at the end.
    const std::size_t bodyBytes = text.size() - (body + 1);
    std::size_t runCount = 1;
    if (split.minRunBytes > 0 && bodyBytes / split.minRunBytes > 1) {
        const std::size_t most =
            split.maxRuns > 0 ? split.maxRuns : static_cast<std::size_t>(4 * JobSystem::instance().workerCount());
        runCount = std::min(bodyBytes / split.minRunBytes, most);
    }
    std::vector<TextRun> runs = cutRuns(text, body + 1, runCount);
    auto forEachRun = [&runs](auto&& work) {
        if (runs.size() == 1) {
            work(runs.front());
            return;
        }
        JobSystem::instance().parallelFor(runs.size(), [&](std::uint64_t k) { work(runs[k]); }, 1);
    };

    // Every entity line makes its entity up front, so that the runs fill
    // their own part of the one list and the ids are 1, 2, 3, ... in file
    // order; the count is exact, as a line makes an entity by its text alone.
    forEachRun([&](TextRun& run) { run.entityCount = countRunEntities(text, run, version1); });
    std::size_t total = 0;
    for (TextRun& run : runs) {
        run.firstSlot = total;
        total += run.entityCount;
    }
    std::vector<Entity>& entities = scene.entities();
    entities.reserve(total);
    Entity* const slots = entities.data();
    if (runs.size() == 1) {
        makeEntities(scene, runs, nullptr, nullptr);
        readRun(text, runs.front(), slots, version1, nullptr);
    } else {
        // The first reader to start (nearly always the caller) makes the
        // entities in file order while the others first map in the pages of
        // the runs ahead of it, then read the runs, each waiting for its
        // slots as it reaches them. Whoever starts, the entities get made, so
        // no reader waits for one that never runs. Runs are taken in file
        // order by whoever is free, the maker too once the entities are made,
        // so the last runs are shared out as well.
        RunTouches touches(runs.size());
        SlotProgress progress;
        std::atomic<bool> makerTaken{false};
        std::atomic<std::size_t> nextTouch{1};
        std::atomic<std::size_t> nextRun{0};
        const std::uint64_t readers = std::min<std::uint64_t>(runs.size(), JobSystem::instance().workerCount()) + 1;
        JobSystem::instance().parallelFor(
            readers,
            [&](std::uint64_t) {
                if (!makerTaken.exchange(true, std::memory_order_acq_rel)) {
                    makeEntities(scene, runs, &touches, &progress);
                } else {
                    for (std::size_t k = nextTouch.fetch_add(1); k < runs.size(); k = nextTouch.fetch_add(1)) {
                        if (!touches.claim(k)) continue;
                        touchSlots(entities, runs[k]);
                        touches.done(k);
                    }
                }
                for (std::size_t k = nextRun.fetch_add(1); k < runs.size(); k = nextRun.fetch_add(1))
                    readRun(text, runs[k], slots, version1, &progress);
            },
            1);
    }

    // Joined in file order: a run's later lines see the entities of the runs
    // before it, and its error is raised before anything after it is looked
    // at, so the first error in the file is the one reported.
    FileIdIndex byFileId;
    Fields fields;
    for (TextRun& run : runs) {
        for (const std::string_view line : run.laterLines) {
            try {
                applyLaterLine(scene, byFileId, line, fields);
            } catch (...) {
                rethrowAtLine(text, path, static_cast<std::size_t>(line.data() - text.data()),
                              std::current_exception());
            }
        }
        if (run.error) rethrowAtLine(text, path, run.errorLine, run.error);
        if (run.first) {
            byFileId = std::move(run.byFileId);
        } else {
            for (const auto& [fileId, slot] : run.fileIdsInOrder) byFileId.add(fileId, run.firstSlot + slot);
        }
        run.laterLines = {};
        run.fileIdsInOrder = {};
        run.byFileId = {};
    }
    retargetTriggerActions(scene, byFileId);
    return scene;
}

Scene loadScene(const std::filesystem::path& path) {
    const SceneFileBytes bytes = readSceneFileBytes(path);
    return readSceneText(bytes.text(), path.string());
}

Entity& instantiatePrefab(Scene& scene, const std::filesystem::path& prefabPath, const std::string& name) {
    const Scene prefab = loadScene(prefabPath);
    if (prefab.entities().empty()) throw std::runtime_error("Prefab has no entity: " + prefabPath.string());
    const Entity& source = prefab.entities().front();
    Entity& e = scene.createEntity(name.empty() ? source.name : name);
    e.transform = source.transform;
    copyComponentSet(source, e);
    return e;
}

} // namespace halvek
