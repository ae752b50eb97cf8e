// Writes scenes as "FWSCENE 7" text, and saves scene and prefab files safely:
// the text goes to a temporary file beside the target that replaces the
// target only after every byte has been written.
#include "engine/scene/SceneFile.h"

#include "engine/core/FileReplace.h"
#include "platform/files/FolderDescriptor.h"
#include "engine/scene/SceneFormat.h"
#include "engine/scene/SceneText.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>

namespace halvek {
namespace {

namespace fs = std::filesystem;

// Appends the fields of one line; every value after the key is preceded by "|"
// except the first.
class LineWriter {
public:
    // Keeps a reference to the caller's string and appends to it, so that string must outlive the
    // writer. Because first_ starts true, a value written before any key() gets no leading "|".
    explicit LineWriter(std::string& out) : out_(out) {}

    // Writes "key=" and resets first_, so the next value follows "=" directly. For example,
    // key("enabled").u(3).b(true) gives "enabled=3|1". It does not end the previous line, so end()
    // must come before the next key.
    LineWriter& key(const char* key) {
        out_ += key;
        out_ += '=';
        first_ = true;
        return *this;
    }
    // Tracing three inputs: 2.0f takes the int path and prints "2". 12.34567f takes the general
    // path with six significant digits and prints "12.3457". -0.0f is kept off the int path, so
    // the float path prints its sign as "-0".
    LineWriter& f(float v) {
        sep();
        // Six significant digits without trailing zeros, as "%g" prints them,
        // always with "." as the decimal point.
        char buf[32];
        // Whole numbers below a million print as plain integers; the general
        // path gives the same digits, only slower.
        const bool whole = v > -1e6f && v < 1e6f && v == static_cast<float>(static_cast<int>(v)) &&
                           !(v == 0.0f && std::signbit(v));
        // The range test runs before the int cast, so NaN, infinities and values of a million or
        // more never reach the cast. They take the float path; for example, 1000000 prints as
        // "1e+06".
        const auto r = whole ? std::to_chars(buf, buf + sizeof buf, static_cast<int>(v))
                             : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
        out_.append(buf, r.ptr);
        return *this;
    }
    // Three fields in the order x, y, z.
    LineWriter& v3(const glm::vec3& v) { return f(v.x).f(v.y).f(v.z); }
    // 24 bytes hold the 20 digits of the largest 64-bit value.
    LineWriter& u(std::uint64_t v) {
        sep();
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
        return *this;
    }
    // A flag is one character, "1" or "0".
    LineWriter& b(bool v) {
        sep();
        out_ += v ? '1' : '0';
        return *this;
    }
    // Text is appended unchanged. Every caller here first passes it through sanitizeSceneText or
    // replaceLineBreaks, because a raw "|" would split the field and a line break would split the
    // line.
    LineWriter& t(std::string_view text) {
        sep();
        out_ += text;
        return *this;
    }
    // Ends the line. The next key() starts a new one.
    void end() { out_ += '\n'; }

private:
    // Puts "|" before every value except the first one after key().
    void sep() {
        if (!first_) out_ += '|';
        first_ = false;
    }
    std::string& out_;
    bool first_ = true;
};

// Turns enum members such as bodyType or shape into the number that u() writes.
std::uint64_t u8v(auto e) { return static_cast<std::uint64_t>(e); }

// Every line starts with its key and the entity id. The entity, enabled and transform lines always
// come first; each component line appears only when its pointer is set.
void writeEntity(LineWriter& w, const Entity& e) {
    const std::uint64_t id = e.id;
    // Only line breaks are replaced in the name, so a "|" inside it is kept, unlike in the
    // component texts.
    w.key("entity").u(id).t(replaceLineBreaks(e.name)).end();
    w.key("enabled").u(id).b(e.enabled).end();
    w.key("transform").u(id).v3(e.transform.position).v3(e.transform.rotationDegrees).v3(e.transform.scale).end();
    if (e.mesh) {
        const MeshComponent& m = *e.mesh;
        w.key("mesh").u(id).t(sanitizeSceneText(m.path)).u(m.userValue).b(m.visible).end();
    }
    if (e.terrain) {
        const TerrainComponent& t = *e.terrain;
        // The terrain line is built across three statements. The writer keeps first_ between them,
        // so the later calls continue the same line with "|" until end().
        w.key("terrain").u(id).t(sanitizeSceneText(t.sourcePath)).f(t.sizeX).f(t.sizeZ).u(t.resolution);
        w.f(t.heightAmplitude).f(t.frequency).u(t.seed).u(t.tilesX).u(t.tilesZ).f(t.tileSize);
        w.u(t.streamRadius).u(t.maxResidentTiles).end();
        // One terrainedit line per stamp, each written after the terrain line.
        for (const TerrainStamp& s : t.stamps)
            w.key("terrainedit").u(id).u(s.mode).f(s.x).f(s.z).f(s.radius).f(s.strength).f(s.targetHeight).end();
    }
    if (e.material) {
        const MaterialComponent& m = *e.material;
        w.key("material").u(id).f(m.baseColor.r).f(m.baseColor.g).f(m.baseColor.b).f(m.baseColor.a);
        w.f(m.roughness).f(m.metallic).f(m.emissive);
        // One field per texture after emissive, so the length of the material line depends on how
        // many textures there are.
        for (const std::string& tex : m.textures) w.t(sanitizeSceneText(tex));
        w.end();
    }
    if (e.rigidBody) {
        const RigidBodyComponent& r = *e.rigidBody;
        w.key("rigidbody").u(id).u(u8v(r.bodyType)).u(u8v(r.collider)).f(r.mass).v3(r.halfExtents);
        w.f(r.radius).f(r.height).b(r.useGravity).end();
    }
    if (e.animation) {
        const AnimationComponent& a = *e.animation;
        w.key("animation").u(id).t(sanitizeSceneText(a.clip)).f(a.time).f(a.speed).b(a.playing).b(a.loop).end();
    }
    if (e.replication) {
        const ReplicationComponent& r = *e.replication;
        w.key("replication").u(id).b(r.replicated).b(r.replicateTransform).b(r.serverAuthority).u(r.userValue).end();
    }
    if (e.ai) {
        const AiComponent& a = *e.ai;
        w.key("ai").u(id).b(a.enabled).t(sanitizeSceneText(a.profile)).t(sanitizeSceneText(a.mode));
        w.t(sanitizeSceneText(a.persona)).t(sanitizeSceneText(a.memoryKey)).u(a.maxReplyTokens).end();
    }
    if (e.playerStart) {
        const PlayerStartComponent& p = *e.playerStart;
        w.key("playerstart").u(id).b(p.enabled).b(p.snapToTerrain).f(p.eyeHeight).end();
    }
    if (e.audioSource) {
        const AudioSourceComponent& a = *e.audioSource;
        w.key("audiosource").u(id).t(sanitizeSceneText(a.clip)).f(a.volume).f(a.pitch).b(a.loop).b(a.spatial);
        w.b(a.autoPlay).f(a.minDistance).f(a.maxDistance).f(a.startDelay).f(a.fadeIn).end();
    }
    if (e.vegetation) {
        const VegetationComponent& v = *e.vegetation;
        w.key("vegetation").u(id).b(v.harvestable).b(v.windMotion).f(v.windStrength).f(v.windSpeed);
        w.f(v.hitPoints).t(sanitizeSceneText(v.interaction)).end();
    }
    if (e.character) {
        const CharacterComponent& c = *e.character;
        // The skin slots are joined into one field with ";", so {"a","b"} gives "a;b". The joined
        // text is sanitised as a whole.
        std::string slots;
        for (std::size_t i = 0; i < c.skinSlots.size(); ++i) {
            if (i) slots += ';';
            slots += c.skinSlots[i];
        }
        w.key("character").u(id).b(c.playerControlled).b(c.controllerEnabled).f(c.capsuleRadius);
        w.f(c.capsuleHeight).f(c.moveSpeed).f(c.sprintSpeed).f(c.jumpSpeed).t(sanitizeSceneText(c.rigSource));
        w.t(sanitizeSceneText(slots)).end();
        // The bonepose lines and then the skinweight lines follow the character line, one line per
        // override.
        for (const BonePoseOverride& p : c.poseOverrides)
            w.key("bonepose").u(id).t(sanitizeSceneText(p.bone)).v3(p.offset).v3(p.rotationDegrees).v3(p.scale).end();
        for (const WeightOverride& o : c.weightOverrides)
            w.key("skinweight").u(id).u(o.vertex).u(o.bone).f(o.weight).end();
    }
    if (e.trigger) {
        const TriggerComponent& t = *e.trigger;
        w.key("trigger").u(id).b(t.enabled).b(t.anyPlayer).b(t.once).b(t.serverAuthority).u(u8v(t.shape));
        w.u(u8v(t.event)).v3(t.halfExtents).f(t.radius).f(t.cooldown).end();
        // One triggeraction line per action, after the trigger line.
        for (const TriggerAction& a : t.actions) {
            w.key("triggeraction").u(id).u(u8v(a.kind)).u(a.targetEntityId).t(sanitizeSceneText(a.asset));
            w.t(sanitizeSceneText(a.name)).f(a.delay).v3(a.offset).f(a.volume).b(a.loop).end();
        }
    }
}

} // namespace

// The header comes first, then the entities in scene order. The reserve is only a capacity hint of
// 256 bytes plus 160 per entity, made after the header is already in out.
std::string writeSceneText(const Scene& scene) {
    std::string out = writeSceneHeaderText(scene);
    out.reserve(256 + scene.entities().size() * 160);
    LineWriter w(out);
    for (const Entity& e : scene.entities()) writeEntity(w, e);
    return out;
}

// Appends one entity's lines without the header. A fresh writer starts with first_ set.
void appendEntityText(std::string& out, const Entity& entity) {
    LineWriter w(out);
    writeEntity(w, entity);
}

// The version and name lines are appended directly, and the name has only its line breaks
// replaced. The world settings then go on one "world=" line.
std::string writeSceneHeaderText(const Scene& scene) {
    std::string out;
    LineWriter w(out);
    out += "FWSCENE 7\n";
    out += "name=";
    out += replaceLineBreaks(scene.name());
    out += '\n';
    const WorldSettings& s = scene.world;
    w.key("world").b(s.skyEnabled).b(s.dayNightCycle).f(s.timeOfDayHours).f(s.dayLengthMinutes);
    w.f(s.sunIntensity).f(s.ambientIntensity).v3(s.daySkyColor).v3(s.nightSkyColor).v3(s.horizonColor);
    w.b(s.showSun).b(s.showMoon).b(s.showStars).f(s.sunScale).f(s.moonScale).f(s.starBrightness);
    w.t(sanitizeSceneText(s.sunMesh)).t(sanitizeSceneText(s.moonMesh)).t(sanitizeSceneText(s.starMesh));
    w.f(s.worldMinY).f(s.worldMaxY).f(s.killZ).b(s.respawnBelowKillZ).end();
    return out;
}

// Makes the parent folder first, then builds the text, then hands it to replaceFile.
void saveScene(const Scene& scene, const fs::path& path) {
    const fs::path parent = path.parent_path();
    // Missing folders are made along trusted links only, as the save itself
    // is written (replaceFile).
    if (!parent.empty()) (void)openFolderAlongTrustedLinks(AT_FDCWD, parent, true);

    // The whole text is built in memory before replaceFile is called, so an exception while
    // building it leaves the file at path untouched.
    const std::string text = writeSceneText(scene);
    const FileReplaceResult written = replaceFile(
        path, [&](std::ostream& out) { out.write(text.data(), static_cast<std::streamsize>(text.size())); });
    // Only CannotCreate and WriteFailed throw; any other status returns normally. Only the
    // WriteFailed message carries the reason.
    if (written.status == FileReplaceStatus::CannotCreate)
        throw std::runtime_error("Cannot write scene: " + path.string());
    if (written.status == FileReplaceStatus::WriteFailed)
        throw std::runtime_error("Cannot write scene: " + path.string() + " (" + written.reason + ")");
}

// Builds a one-entity scene named "Prefab" with the entity's name, transform and components, then
// saves it through saveScene, so a prefab file is written in the same format as a scene file.
void savePrefab(const Entity& entity, const fs::path& path) {
    Scene prefab("Prefab");
    Entity& e = prefab.createEntity(entity.name);
    e.transform = entity.transform;
    copyComponentSet(entity, e);
    saveScene(prefab, path);
}

} // namespace halvek
