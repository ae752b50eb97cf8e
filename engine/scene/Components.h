// The twelve optional component records an entity can carry, with their
// defaults. A component added without values takes exactly these defaults.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <string>
#include <vector>

namespace halvek {

struct MeshComponent {
    std::string path;             // asset path of the mesh
    std::uint32_t userValue = 0;  // kept and saved, never interpreted by the engine
    bool visible = true;
};

struct TerrainStamp {
    std::uint8_t mode = 0;  // 0 raise, 1 lower, 2 flatten
    float x = 0.0f;
    float z = 0.0f;
    float radius = 2.5f;
    float strength = 0.35f;
    float targetHeight = 0.0f;  // used by flatten
};

// Ranges (tilesX/tilesZ 1..256, streamRadius 1..32, maxResidentTiles 16..4096)
// are enforced where scene files are read and by the editor's widgets; the
// record itself holds whatever it is given.
struct TerrainComponent {
    std::string sourcePath;  // OBJ file a single-tile terrain is exported to
    std::uint16_t tilesX = 1;
    std::uint16_t tilesZ = 1;
    float tileSize = 64.0f;
    std::uint16_t streamRadius = 4;
    std::uint16_t maxResidentTiles = 192;
    float sizeX = 64.0f;
    float sizeZ = 64.0f;
    std::uint32_t resolution = 65;  // vertices per side
    float heightAmplitude = 6.0f;
    float frequency = 0.075f;
    std::uint32_t seed = 1;
    std::vector<TerrainStamp> stamps;  // sculpt strokes in the order applied
};

struct MaterialComponent {
    glm::vec4 baseColor{0.65f, 0.65f, 0.65f, 1.0f};
    float roughness = 0.65f;
    float metallic = 0.0f;
    float emissive = 0.0f;
    // [0] is the base colour texture; the other three are only kept and saved.
    std::string textures[4];
};

enum class RigidBodyType : std::uint8_t { Static = 0, Dynamic = 1, Kinematic = 2 };
enum class ColliderShape : std::uint8_t { Box = 0, Sphere = 1, Capsule = 2, Mesh = 3 };

struct RigidBodyComponent {
    RigidBodyType bodyType = RigidBodyType::Static;
    ColliderShape collider = ColliderShape::Box;
    float mass = 1.0f;
    glm::vec3 halfExtents{0.5f, 0.5f, 0.5f};
    float radius = 0.5f;
    float height = 1.0f;
    glm::vec3 velocity{0.0f, 0.0f, 0.0f};  // run-time state of the physics step, never saved
    bool useGravity = true;
};

struct AnimationComponent {
    std::string clip;  // clip name
    float time = 0.0f;  // seconds
    float speed = 1.0f;
    bool playing = true;
    bool loop = true;
};

struct ReplicationComponent {
    bool replicated = true;
    bool replicateTransform = true;
    bool serverAuthority = true;
    std::uint32_t userValue = 0;  // kept and saved, never interpreted by the engine
};

struct AiComponent {
    bool enabled = true;
    std::string profile = "qwen15-local";
    std::string mode = "npc";
    std::string persona;
    std::string memoryKey;
    std::uint32_t maxReplyTokens = 80;
};

struct PlayerStartComponent {
    bool enabled = true;
    bool snapToTerrain = true;
    float eyeHeight = 1.68f;
};

struct AudioSourceComponent {
    std::string clip;  // WAV asset path
    float volume = 1.0f;
    float pitch = 1.0f;
    bool loop = false;
    bool spatial = true;
    bool autoPlay = true;
    float startDelay = 0.0f;  // seconds
    float fadeIn = 0.0f;      // seconds
    float minDistance = 1.0f;
    float maxDistance = 24.0f;
};

struct VegetationComponent {
    bool harvestable = false;
    bool windMotion = true;
    float windStrength = 0.12f;
    float windSpeed = 1.0f;
    float hitPoints = 100.0f;
    std::string interaction = "none";
};

struct BonePoseOverride {
    std::string bone;  // bone name
    glm::vec3 offset{0.0f, 0.0f, 0.0f};
    glm::vec3 rotationDegrees{0.0f, 0.0f, 0.0f};
    glm::vec3 scale{1.0f, 1.0f, 1.0f};
};

struct WeightOverride {
    std::uint32_t vertex = 0;  // vertex index
    std::uint16_t bone = 0;    // bone index
    float weight = 1.0f;       // 0 to 1
};

struct CharacterComponent {
    bool playerControlled = false;
    bool controllerEnabled = true;
    float capsuleRadius = 0.35f;
    float capsuleHeight = 1.8f;
    float moveSpeed = 5.0f;
    float sprintSpeed = 9.0f;
    float jumpSpeed = 5.5f;
    std::string rigSource;               // rigged model whose skeleton the character uses
    std::vector<std::string> skinSlots;  // skin or material names
    std::vector<BonePoseOverride> poseOverrides;
    std::vector<WeightOverride> weightOverrides;
};

enum class TriggerShape : std::uint8_t { Box = 0, Sphere = 1 };
enum class TriggerEvent : std::uint8_t { PlayerEnter = 0, PlayerExit = 1, PlayerInteract = 2, Manual = 3 };
enum class TriggerActionKind : std::uint8_t {
    SpawnEntity = 0,
    DestroyEntity = 1,
    PlayAudio = 2,
    StopAudio = 3,
    EnableEntity = 4,
    DisableEntity = 5,
    FireTrigger = 6,
    CancelTrigger = 7,
    RespawnPlayer = 8,
};

struct TriggerAction {
    TriggerActionKind kind = TriggerActionKind::PlayAudio;
    std::uint64_t targetEntityId = 0;
    std::string asset;  // prefab or WAV path
    std::string name;
    float delay = 0.0f;  // seconds
    glm::vec3 offset{0.0f, 0.0f, 0.0f};  // spawn or audio offset
    float volume = 1.0f;
    bool loop = false;
};

struct TriggerComponent {
    bool enabled = true;
    bool anyPlayer = true;
    bool once = false;
    bool serverAuthority = true;
    TriggerShape shape = TriggerShape::Box;
    TriggerEvent event = TriggerEvent::PlayerEnter;
    glm::vec3 halfExtents{1.0f, 1.0f, 1.0f};
    float radius = 1.5f;
    float cooldown = 0.0f;  // seconds
    std::vector<TriggerAction> actions;
};

} // namespace halvek
