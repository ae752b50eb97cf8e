// Reading and writing ".fwscene" text: the reference file, the reader's edge
// cases and failures, texts that must not break lines, and prefabs.
#include "engine/scene/SceneFile.h"
#include "engine/scene/SceneFileIdHash.h"
#include "engine/scene/SceneFormat.h"
#include "engine/scene/SceneText.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace halvek {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Writes the text to in.fwscene and loads it by path, so these cases go through loadScene and its
// file reading.
Scene loadText(const TempDir& dir, const std::string& text) {
    const auto path = dir / "in.fwscene";
    writeFile(path, text);
    return loadScene(path);
}

// Checks for exactly one entity without stopping the test, then returns the first. If the scene is
// empty, at(0) throws and gtest reports it.
const Entity& only(const Scene& s) {
    EXPECT_EQ(s.entities().size(), 1u);
    return s.entities().at(0);
}

// A new scene with one entity, saved. The exact bytes pin the version 7 header, every default
// field of the world line in order, and one line each for entity, enabled and transform, with the
// entity at id 1. A change to any default value or field order shows up here.
TEST(SceneFile, ReferenceSceneIsWrittenByteForByte) {
    Scene s("Untitled");
    s.createEntity("Cube");
    TempDir dir;
    saveScene(s, dir / "ref.fwscene");
    EXPECT_EQ(readFile(dir / "ref.fwscene"),
              "FWSCENE 7\n"
              "name=Untitled\n"
              "world=1|1|12|20|1|0.22|0.18|0.36|0.62|0.006|0.01|0.025|0.55|0.28|0.12|1|1|1|1|1|1||||-2048|8192|-512|1\n"
              "entity=1|Cube\n"
              "enabled=1|1\n"
              "transform=1|0|0|0|0|0|0|1|1|1\n");
}

// A leading separator gives an empty first field, but a trailing one adds no empty last field.
// Empty text gives no fields at all.
TEST(SceneFile, SplitFields) {
    using V = std::vector<std::string>;
    EXPECT_EQ(splitFields("a|b", '|'), (V{"a", "b"}));
    EXPECT_EQ(splitFields("a||b", '|'), (V{"a", "", "b"}));
    EXPECT_EQ(splitFields("|a", '|'), (V{"", "a"}));
    EXPECT_EQ(splitFields("a|", '|'), (V{"a"}));
    EXPECT_EQ(splitFields("", '|'), V{});
    EXPECT_EQ(splitFields("x;y", ';'), (V{"x", "y"}));
}

// An empty field or an index past the end (9) returns the default. Otherwise the field's leading
// number is read: "1.5x" gives 1.5, " 7" gives 7 after the blank, and "1.9" read as an int gives
// 1. A field with no number, "abc", throws rather than falling back.
TEST(SceneFile, NumberFieldsTakeDefaultsAndStandardPrefixes) {
    const std::vector<std::string> f{"", "1.5x", " 7", "1.9", "abc"};
    EXPECT_FLOAT_EQ(floatFieldOr(f, 0, 3.0f), 3.0f);
    EXPECT_FLOAT_EQ(floatFieldOr(f, 9, 4.0f), 4.0f);
    EXPECT_FLOAT_EQ(floatFieldOr(f, 1, 0.0f), 1.5f);
    EXPECT_EQ(intFieldOr(f, 2, 0), 7);
    EXPECT_EQ(intFieldOr(f, 3, 0), 1);
    EXPECT_THROW(intFieldOr(f, 4, 0), std::invalid_argument);
}

// One read case: the name shown by gtest, the file text, and the checks to run on the loaded
// scene.
struct ReadCase {
    const char* name;
    std::string text;
    std::function<void(const Scene&)> check;
};

// gtest prints parameters through PrintTo, so a failure shows the case name instead of the
// struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class SceneReadCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SceneReadCases, Reads) {
    TempDir dir;
    GetParam().check(loadText(dir, GetParam().text));
}

const ReadCase readCases[] = {
    {"HeaderOnlyIsEmptyUntitledScene", "FWSCENE 7",
     [](const Scene& s) {
         // A header alone is a valid file. The name is "Untitled", world fields keep their
         // defaults (worldMaxY 8192, as in the reference world line), and ids start at 1.
         EXPECT_EQ(s.name(), "Untitled");
         EXPECT_TRUE(s.entities().empty());
         EXPECT_FLOAT_EQ(s.world.worldMaxY, 8192.0f);
         EXPECT_EQ(s.nextEntityId(), 1u);
     }},
    {"CrLfLinesReadLikeLf", "FWSCENE 7\r\nname=Crlf\r\nentity=3|Box\r\nenabled=3|0\r\n",
     [](const Scene& s) {
         // The CR before each LF is not part of the value. enabled=3|0 turns the entity with file
         // id 3 off.
         EXPECT_EQ(s.name(), "Crlf");
         EXPECT_EQ(only(s).name, "Box");
         EXPECT_FALSE(only(s).enabled);
     }},
    {"EmptyName", "FWSCENE 7\nname=\n", [](const Scene& s) { EXPECT_EQ(s.name(), ""); }},
    {"NameKeepsSeparators", "FWSCENE 7\nname=a|b=c\n", [](const Scene& s) { EXPECT_EQ(s.name(), "a|b=c"); }},
    {"WorldWithOnlySkyOff", "FWSCENE 7\nworld=0\n",
     [](const Scene& s) {
         // Only the first world field is given. The rest keep the defaults seen in the reference
         // line: ambient 0.22, horizon (0.55, 0.28, 0.12), killZ -512 and respawn on.
         EXPECT_FALSE(s.world.skyEnabled);
         EXPECT_TRUE(s.world.dayNightCycle);
         EXPECT_FLOAT_EQ(s.world.ambientIntensity, 0.22f);
         EXPECT_EQ(s.world.horizonColor, glm::vec3(0.55f, 0.28f, 0.12f));
         EXPECT_FLOAT_EQ(s.world.killZ, -512.0f);
         EXPECT_TRUE(s.world.respawnBelowKillZ);
     }},
    {"FileIdsAreRenumbered", "FWSCENE 7\nentity=5|Crate\nmesh=5|crate.glb\nmesh=9|x.glb\n",
     [](const Scene& s) {
         // File id 5 only links lines within the file. The entity gets the scene's next id, 1.
         // mesh=9 names no entity and is dropped, so the next id after loading is 2.
         EXPECT_EQ(only(s).id, 1u);
         EXPECT_EQ(only(s).name, "Crate");
         ASSERT_TRUE(only(s).mesh);
         EXPECT_EQ(only(s).mesh->path, "crate.glb");
         EXPECT_EQ(s.nextEntityId(), 2u);
     }},
    {"ComponentBeforeItsEntityIsIgnored", "FWSCENE 4\nmesh=1|early.glb\nentity=1|A\n",
     [](const Scene& s) { EXPECT_FALSE(only(s).mesh); }},
    {"RepeatedFileIdGoesToTheNewerEntity", "FWSCENE 7\nentity=1|A\nentity=1|B\nmesh=1|m.glb\n",
     [](const Scene& s) {
         // With two entities under file id 1, the later mesh line goes to the later entity, B.
         ASSERT_EQ(s.entities().size(), 2u);
         EXPECT_FALSE(s.entities()[0].mesh);
         EXPECT_TRUE(s.entities()[1].mesh);
     }},
    // Hand-written files may list ids in any order; every line still finds
    // the entity read with its id, before and after the first id out of order.
    {"IdsOutOfOrderFindTheirEntities",
     "FWSCENE 7\nentity=5|A\nentity=7|B\nentity=2|C\nentity=9|D\nentity=7|E\n"
     "mesh=5|a.glb\nmesh=2|c.glb\nmesh=9|d.glb\nmesh=7|e.glb\ntriggeraction=9|1|5\n",
     [](const Scene& s) {
         // The two entity=7 lines make the later one, E, own id 7. So e.glb lands on E, and B, at
         // index 1, gets no mesh. The triggeraction on D targets file id 5, which becomes A's
         // scene id.
         ASSERT_EQ(s.entities().size(), 5u);
         const char* meshes[] = {"a.glb", nullptr, "c.glb", "d.glb", "e.glb"};
         for (std::size_t i = 0; i < 5; ++i) {
             SCOPED_TRACE(i);
             ASSERT_EQ(s.entities()[i].mesh.has_value(), meshes[i] != nullptr);
             if (meshes[i]) {
                 EXPECT_EQ(s.entities()[i].mesh->path, meshes[i]);
             }
         }
         ASSERT_TRUE(s.entities()[3].trigger);
         EXPECT_EQ(s.entities()[3].trigger->actions.at(0).targetEntityId, s.entities()[0].id);
     }},
    {"Version1EntityWithPosition", "FWSCENE 1\nentity=Tree|1|2|3\nentity=\nmesh=1|m.glb\n",
     [](const Scene& s) {
         // Version 1 entity lines are name|x|y|z with no file id. An empty line gives the name
         // "Entity" at the origin, and mesh=1 does not attach to the first entity.
         ASSERT_EQ(s.entities().size(), 2u);
         EXPECT_EQ(s.entities()[0].name, "Tree");
         EXPECT_EQ(s.entities()[0].transform.position, glm::vec3(1, 2, 3));
         EXPECT_EQ(s.entities()[1].name, "Entity");
         EXPECT_EQ(s.entities()[1].transform.position, glm::vec3(0));
         EXPECT_FALSE(s.entities()[0].mesh);
     }},
    {"TerrainTilesAreClampedAndTileSizeFollows", "FWSCENE 7\nentity=1|T\nterrain=1||96|64|65|6|0.075|1|0|300\n",
     [](const Scene& s) {
         // Out-of-range tile counts are clamped, here to 1 and 256, and the tile size follows from
         // the counts: 96 over one tile is 96. Fields the line does not reach keep streamRadius 4
         // and maxResidentTiles 192, as in the written default line.
         const TerrainComponent& t = *only(s).terrain;
         EXPECT_EQ(t.tilesX, 1);
         EXPECT_EQ(t.tilesZ, 256);
         EXPECT_FLOAT_EQ(t.tileSize, 96.0f);
         EXPECT_EQ(t.streamRadius, 4);
         EXPECT_EQ(t.maxResidentTiles, 192);
     }},
    {"TerrainLimitsAndSignedResolution", "FWSCENE 7\nentity=1|T\nterrain=1|t.obj|64|64|-1|6|0.075|-2|4|2||0|9999\n",
     [](const Scene& s) {
         // resolution and seed are unsigned 32-bit, so "-1" and "-2" wrap to 4294967295 and
         // 4294967294. Tile size comes out as 16 from 64, streamRadius ends at 1, and
         // maxResidentTiles is capped at 4096 from 9999.
         const TerrainComponent& t = *only(s).terrain;
         EXPECT_EQ(t.resolution, 4294967295u);
         EXPECT_EQ(t.seed, 4294967294u);
         EXPECT_FLOAT_EQ(t.tileSize, 16.0f);
         EXPECT_EQ(t.streamRadius, 1);
         EXPECT_EQ(t.maxResidentTiles, 4096);
     }},
    {"SkinWeightIsLimited", "FWSCENE 7\nentity=1|C\nskinweight=1|-4|70000|1.5\nskinweight=1|3|-2|-0.5\n",
     [](const Scene& s) {
         // skinweight lines make the character component by themselves. Vertex -4 becomes 0, bone
         // 70000 becomes 65535 and -2 becomes 0, and weight is held to 0..1: 1.5 becomes 1 and
         // -0.5 becomes 0.
         const auto& w = only(s).character->weightOverrides;
         ASSERT_EQ(w.size(), 2u);
         EXPECT_EQ(w[0].vertex, 0u);
         EXPECT_EQ(w[0].bone, 65535);
         EXPECT_FLOAT_EQ(w[0].weight, 1.0f);
         EXPECT_EQ(w[1].bone, 0);
         EXPECT_FLOAT_EQ(w[1].weight, 0.0f);
     }},
    {"BonePoseBeforeCharacterIsDroppedByIt",
     "FWSCENE 7\nentity=1|A\nbonepose=1|hand\nentity=2|B\nbonepose=2|hand\ncharacter=2|1\n",
     [](const Scene& s) {
         // A bonepose line alone makes a character for A, with scale 1 where none is given. For B,
         // the later character line rebuilds the component, so its earlier pose is lost. Its
         // second field, 1, sets playerControlled.
         ASSERT_EQ(s.entities().size(), 2u);
         ASSERT_TRUE(s.entities()[0].character);
         ASSERT_EQ(s.entities()[0].character->poseOverrides.size(), 1u);
         EXPECT_EQ(s.entities()[0].character->poseOverrides[0].bone, "hand");
         EXPECT_EQ(s.entities()[0].character->poseOverrides[0].scale, glm::vec3(1));
         EXPECT_TRUE(s.entities()[1].character->poseOverrides.empty());
         EXPECT_TRUE(s.entities()[1].character->playerControlled);
     }},
    {"EmptyInteractionReadsAsNone", "FWSCENE 7\nentity=1|Bush\nvegetation=1|0|1|0.12|1|100|\n",
     [](const Scene& s) { EXPECT_EQ(only(s).vegetation->interaction, "none"); }},
    {"EntityNameIsCutAtSeparator", "FWSCENE 7\nentity=1|a|b\n", [](const Scene& s) { EXPECT_EQ(only(s).name, "a"); }},
    {"EntityWithEmptyNameKeepsItsLines", "FWSCENE 7\nentity=4|\nmesh=4|m.glb\n",
     [](const Scene& s) {
         // An entity with an empty name is still created, and its file id 4 still links the mesh
         // line.
         EXPECT_EQ(only(s).name, "");
         ASSERT_TRUE(only(s).mesh);
     }},
    {"LinesWithoutEqualsAreSkipped", "FWSCENE 7\n\nfree text\nentity=1|A\n",
     [](const Scene& s) { EXPECT_EQ(only(s).name, "A"); }},
    {"MissingFieldsTakeTheTableDefaults",
     "FWSCENE 7\nentity=1|A\nmaterial=1\nrigidbody=1\naudiosource=1\ntrigger=1\ntriggeraction=1\nai=1\n",
     [](const Scene& s) {
         // Lines that hold only an id take every field from the defaults: grey 0.65 material, half
         // extents 0.5, audio range 24, trigger radius 1.5, and AI "qwen15-local" in mode "npc"
         // with 80 tokens. A bare triggeraction line still adds one action.
         const Entity& e = only(s);
         EXPECT_EQ(e.material->baseColor, glm::vec4(0.65f, 0.65f, 0.65f, 1.0f));
         EXPECT_EQ(e.rigidBody->halfExtents, glm::vec3(0.5f));
         EXPECT_FLOAT_EQ(e.audioSource->maxDistance, 24.0f);
         EXPECT_FLOAT_EQ(e.trigger->radius, 1.5f);
         ASSERT_EQ(e.trigger->actions.size(), 1u);
         // The file's default kind differs from the record's.
         EXPECT_EQ(e.trigger->actions[0].kind, TriggerActionKind::SpawnEntity);
         EXPECT_FLOAT_EQ(e.trigger->actions[0].volume, 1.0f);
         EXPECT_EQ(e.ai->profile, "qwen15-local");
         EXPECT_EQ(e.ai->mode, "npc");
         EXPECT_EQ(e.ai->maxReplyTokens, 80u);
     }},
    {"EnumerationsKeepLowEightBits", "FWSCENE 7\nentity=1|A\nrigidbody=1|257|3\n",
     [](const Scene& s) {
         // Only the low eight bits of an enumeration field count: 257 & 0xFF = 1, which is
         // Dynamic, and 3 is Mesh.
         EXPECT_EQ(only(s).rigidBody->bodyType, RigidBodyType::Dynamic);
         EXPECT_EQ(only(s).rigidBody->collider, ColliderShape::Mesh);
     }},
    {"TriggerTargetFollowsItsEntity", "FWSCENE 7\nentity=8|A\ntriggeraction=8|1|8|||0.5\n",
     [](const Scene& s) {
         // Kind 1 reads as DestroyEntity. Target file id 8 is the entity's own and becomes its
         // scene id. The two empty fields keep their defaults, and the delay 0.5 is read.
         const TriggerAction& a = only(s).trigger->actions.at(0);
         EXPECT_EQ(a.kind, TriggerActionKind::DestroyEntity);
         EXPECT_EQ(a.targetEntityId, only(s).id);
         EXPECT_FLOAT_EQ(a.delay, 0.5f);
     }},
    {"FloatPrefixAndSkinSlots", "FWSCENE 7\nentity=1|A\ncharacter=1|0|1|1.5x|||||rig.glb|skin;;cape\n",
     [](const Scene& s) {
         // "1.5x" gives its number prefix 1.5. The empty fields keep defaults such as
         // capsuleHeight 1.8. Skin slots split on ';' and keep the empty middle slot.
         const CharacterComponent& c = *only(s).character;
         EXPECT_FLOAT_EQ(c.capsuleRadius, 1.5f);
         EXPECT_FLOAT_EQ(c.capsuleHeight, 1.8f);
         EXPECT_EQ(c.rigSource, "rig.glb");
         EXPECT_EQ(c.skinSlots, (std::vector<std::string>{"skin", "", "cape"}));
     }},
    {"UnknownKeyWithNumericIdIsIgnored", "FWSCENE 7\nentity=1|A\nfuture=1|x\n",
     [](const Scene& s) { EXPECT_EQ(only(s).name, "A"); }},
};

// Each case runs under its own name field, which gtest needs to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EdgeCases, SceneReadCases, ::testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One expected read failure: which exception type, and the exact message, with the first '@'
// replaced by the file's path.
struct FailCase {
    const char* name;
    std::string text;
    enum Kind { Runtime, Invalid, Range } kind;
    std::string message;  // "@" stands for the path
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class SceneReadFailures : public ::testing::TestWithParam<FailCase> {};

// std::out_of_range and std::invalid_argument are not std::runtime_error, so each catch sees only
// its own kind. Any other type leaves the test with an error.
TEST_P(SceneReadFailures, Throw) {
    TempDir dir;
    const auto path = dir / "in.fwscene";
    writeFile(path, GetParam().text);
    std::string expected = GetParam().message;
    if (const auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, path.string());
    try {
        loadScene(path);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(GetParam().kind, FailCase::Invalid);
        EXPECT_EQ(e.what(), expected);
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(GetParam().kind, FailCase::Range);
        EXPECT_EQ(e.what(), expected);
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(GetParam().kind, FailCase::Runtime);
        EXPECT_EQ(e.what(), expected);
    }
}

// The first line must be exactly "FWSCENE " and a version from 1 to 7 with nothing after it, or
// the header is rejected. An empty file has its own message. Each keyed line must start with a
// numeric file id, so "note=hello" fails where an unknown key with a number is ignored. Messages
// name the path, the line counted from 1, the key and the field.
const FailCase failCases[] = {
    {"EmptyFile", "", FailCase::Runtime, "Empty scene: @"},
    {"Version8", "FWSCENE 8\n", FailCase::Runtime, "Invalid scene header: @"},
    {"Version0", "FWSCENE 0\n", FailCase::Runtime, "Invalid scene header: @"},
    {"BlankAfterDigit", "FWSCENE 7 \n", FailCase::Runtime, "Invalid scene header: @"},
    {"LowerCase", "fwscene 7\n", FailCase::Runtime, "Invalid scene header: @"},
    {"EmptyFirstLine", "\nFWSCENE 7\n", FailCase::Runtime, "Invalid scene header: @"},
    {"FileIdNotANumber", "FWSCENE 7\nentity=1|A\nmesh=abc|x\n", FailCase::Invalid,
     "@: line 3, mesh: abc is not a number"},
    {"FreeKeyedLine", "FWSCENE 7\nnote=hello\n", FailCase::Invalid, "@: line 2, note: hello is not a number"},
    {"EmptyFileIdOfEntity", "FWSCENE 7\nentity=|A\n", FailCase::Invalid,
     "@: line 2, entity: an empty field is not a number"},
    {"EmptyFileIdOfComponent", "FWSCENE 7\nentity=1|A\nmesh=|x\n", FailCase::Invalid,
     "@: line 3, mesh: an empty field is not a number"},
    {"FileIdTooLarge", "FWSCENE 7\nentity=99999999999999999999|A\n", FailCase::Range,
     "@: line 2, entity: 99999999999999999999 is out of range"},
    {"IntNotANumber", "FWSCENE 7\nentity=1|A\nenabled=1|yes\n", FailCase::Invalid,
     "@: line 3, enabled: yes is not a number"},
    {"IntTooLarge", "FWSCENE 7\nentity=1|A\nenabled=1|3000000000\n", FailCase::Range,
     "@: line 3, enabled: 3000000000 is out of range"},
    {"U32TooLarge", "FWSCENE 7\nentity=1|A\nmesh=1|m|4294967296\n", FailCase::Range,
     "@: line 3, mesh: 4294967296 is out of range"},
    {"U32NotANumber", "FWSCENE 7\nentity=1|A\nmesh=1|m|x\n", FailCase::Invalid, "@: line 3, mesh: x is not a number"},
    {"FloatNotANumber", "FWSCENE 7\nentity=1|A\ntransform=1|x\n", FailCase::Invalid,
     "@: line 3, transform: x is not a number"},
    {"FloatTooLarge", "FWSCENE 7\nworld=1|1|1e39\n", FailCase::Range, "@: line 2, world: 1e39 is out of range"},
    {"TriggerTargetNotANumber", "FWSCENE 7\nentity=1|A\ntriggeraction=1|0|x\n", FailCase::Invalid,
     "@: line 3, triggeraction: x is not a number"},
    {"Version1ComponentIdIsStillParsed", "FWSCENE 1\nentity=A\nmesh=A|x\n", FailCase::Invalid,
     "@: line 3, mesh: A is not a number"},
    // Lines are counted at LF, empty lines and CR LF endings included.
    {"LineCountWithCrlfAndEmptyLines", "FWSCENE 7\r\nentity=1|A\r\n\r\n\r\ntransform=1|1|1e39|0\r\n",
     FailCase::Range, "@: line 5, transform: 1e39 is out of range"},
    // The message shows the start of a long field, and control bytes escaped.
    {"LongFieldIsCut", "FWSCENE 7\nentity=1|A\ntransform=1|" + std::string(100, 'q') + "\n", FailCase::Invalid,
     "@: line 3, transform: " + std::string(32, 'q') + "... is not a number"},
    {"ControlBytesAreEscaped", "FWSCENE 7\nentity=1|A\ntrans\x07" "form=\x1b[2J\x7f\n", FailCase::Invalid,
     "@: line 3, trans\\u0007form: \\u001b[2J\\u007f is not a number"},
};

INSTANTIATE_TEST_SUITE_P(EdgeCases, SceneReadFailures, ::testing::ValuesIn(failCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A path that does not exist, and a directory given as the path, both throw std::runtime_error.
// The inner catch checks the first message, then rethrows so EXPECT_THROW still sees the type.
TEST(SceneFile, MissingFileCannotBeOpened) {
    TempDir dir;
    const auto path = dir / "absent.fwscene";
    EXPECT_THROW(
        {
            try {
                loadScene(path);
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "Cannot open scene: " + path.string());
                throw;
            }
        },
        std::runtime_error);
    EXPECT_THROW(loadScene(dir.path()), std::runtime_error);
}

// These values sit at the edges of their types. The subnormals denorm_min and 1e-40 must come back
// near exact. Unsigned fields above the largest 32-bit int (4000000000, 0xFFFFFFFF, 2147483648,
// 3000000000, 4294967295) must come back unchanged. -0.1234567 returns as -0.123457 because six
// significant digits are written.
TEST(SceneFile, WriterValuesTheReaderMustReadBack) {
    Scene s("Untitled");
    Entity& e = s.createEntity("");
    e.transform.position = {std::numeric_limits<float>::denorm_min(), 1e-40f, -0.1234567f};
    e.mesh = MeshComponent{"m.glb", 4000000000u, true};
    e.replication.emplace().userValue = 0xFFFFFFFFu;
    e.ai.emplace().maxReplyTokens = 2147483648u;
    e.terrain.emplace().seed = 3000000000u;
    e.character.emplace().weightOverrides.push_back({4294967295u, 65535, 0.5f});

    TempDir dir;
    saveScene(s, dir / "s.fwscene");
    const Scene back = loadScene(dir / "s.fwscene");
    const Entity& r = only(back);
    EXPECT_EQ(r.name, "");
    EXPECT_EQ(r.transform.position.x, std::numeric_limits<float>::denorm_min());
    EXPECT_NEAR(r.transform.position.y, 1e-40f, 1e-45f);
    EXPECT_FLOAT_EQ(r.transform.position.z, -0.123457f);
    EXPECT_EQ(r.mesh->userValue, 4000000000u);
    EXPECT_EQ(r.replication->userValue, 0xFFFFFFFFu);
    EXPECT_EQ(r.ai->maxReplyTokens, 2147483648u);
    EXPECT_EQ(r.terrain->seed, 3000000000u);
    EXPECT_EQ(r.character->weightOverrides.at(0).vertex, 4294967295u);
}

// CR and LF inside texts are written as blanks, and so is '|' inside component and world fields.
// For example, "t\r\nx" becomes "t  x" and "sun|x\n" becomes "sun x ".
TEST(SceneFile, TextsCannotBreakLines) {
    Scene s("two\nlines\r");
    Entity& e = s.createEntity("evil\nentity=9|Injected");
    e.mesh = MeshComponent{"a|b\nc.glb", 0, true};
    e.material.emplace().textures[0] = "t\r\nx";
    e.animation.emplace().clip = "walk|run";
    e.ai.emplace().persona = "p|q\nr";
    e.trigger.emplace().actions.push_back(TriggerAction{TriggerActionKind::SpawnEntity, 0, "x\ny", "n|m"});
    s.world.sunMesh = "sun|x\n";

    const std::string text = writeSceneText(s);
    EXPECT_NE(text.find("name=two lines \n"), std::string::npos) << text;
    EXPECT_NE(text.find("entity=1|evil entity=9|Injected\n"), std::string::npos) << text;
    EXPECT_NE(text.find("mesh=1|a b c.glb|0|1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("animation=1|walk run|"), std::string::npos) << text;
    EXPECT_NE(text.find("|p q r|"), std::string::npos) << text;
    EXPECT_NE(text.find("triggeraction=1|0|0|x y|n m|"), std::string::npos) << text;

    const Scene back = readSceneText(text, "mem");
    ASSERT_EQ(back.entities().size(), 1u);
    EXPECT_EQ(back.name(), "two lines ");
    // The entity line writes the name's '|' as it is, so reading cuts the name there. "Injected"
    // is lost and no second entity appears.
    EXPECT_EQ(back.entities()[0].name, "evil entity=9");
    EXPECT_EQ(back.entities()[0].mesh->path, "a b c.glb");
    EXPECT_EQ(back.entities()[0].material->textures[0], "t  x");
    EXPECT_EQ(back.world.sunMesh, "sun x ");
}

// Six significant digits in %g style: 0.1234567 is written as 0.123457, 123456789 as 1.23457e+08
// and 1e-7 as 1e-07. Infinity is written as "inf" and negative zero as "-0"; "inf" reads back as
// infinity.
TEST(SceneFile, FloatsKeepSixSignificantDigits) {
    Scene s("f");
    Entity& e = s.createEntity("e");
    e.transform.position = {0.1234567f, 123456789.0f, 1e-7f};
    e.transform.scale = {std::numeric_limits<float>::infinity(), -0.0f, 1.68f};
    const std::string text = writeSceneText(s);
    EXPECT_NE(text.find("transform=1|0.123457|1.23457e+08|1e-07|0|0|0|inf|-0|1.68\n"), std::string::npos) << text;
    const Scene back = readSceneText(text, "mem");
    const Entity& r = only(back);
    EXPECT_FLOAT_EQ(r.transform.position.x, 0.123457f);
    EXPECT_TRUE(std::isinf(r.transform.scale.x));
}

// The writer prints floats as "%g" does and the reader converts them as strtof
// does, including their shortcuts for common values.
TEST(SceneFile, NumberTextMatchesTheCFunctions) {
    // The fixed seed gives the same values on each run. One third are whole numbers within
    // ±1000000. One third are multiples of 1/64 within ±1562.5. The rest are raw bit patterns,
    // which include NaNs and infinities.
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        if (i % 3 == 0) v = static_cast<float>(static_cast<int>(rng() % 2000001) - 1000000);
        if (i % 3 == 1) v = static_cast<float>(static_cast<int>(rng() % 200001) - 100000) / 64.0f;
        Scene s("n");
        s.createEntity("e").transform.scale.x = v;
        const std::string text = writeSceneText(s);
        // Position and rotation are zero, so the line is fixed up to scale.x. The 24 skipped
        // characters are "transform=1|" (12) and six "0|" (12).
        const std::string line = text.substr(text.find("transform=1|0|0|0|0|0|0|") + 24);
        const std::string printed = line.substr(0, line.find('|'));
        char expected[64];
        // The reference text is %g of the value widened to double. The failure message gives the
        // float's bits so the value can be rebuilt.
        std::snprintf(expected, sizeof expected, "%g", static_cast<double>(v));
        ASSERT_EQ(printed, expected) << std::bit_cast<std::uint32_t>(v);

        const std::vector<std::string_view> field{printed};
        const float back = floatFieldOr(field, 0, 0.0f);
        const float viaC = std::strtof(printed.c_str(), nullptr);
        // Comparing bits rather than values also tells -0 from 0 and lets NaNs with the same bits
        // match.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(viaC)) << printed;
    }
}

// Decimal texts of every shape the writer does not produce convert exactly as
// strtof and strtol convert them.
TEST(SceneFile, DecimalFieldsMatchTheCFunctions) {
    // Each text has an optional minus and 1 to 12 digits. It may add a point with 0 to 11 digits,
    // so "12." occurs. It may also add an exponent from e0 to e59, with or without a minus.
    std::mt19937 rng(11);
    const auto digits = [&](int n) {
        std::string d;
        for (int i = 0; i < n; ++i) d += static_cast<char>('0' + rng() % 10);
        return d;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string t = (rng() % 3 == 0 ? "-" : "") + digits(1 + static_cast<int>(rng() % 12));
        const std::string integer = t;
        if (rng() % 2) t += "." + digits(static_cast<int>(rng() % 12));
        if (rng() % 3 == 0) t += (rng() % 2 ? "e-" : "e") + std::to_string(rng() % 60);
        const std::vector<std::string_view> f{t, integer};
        const float floatViaC = std::strtof(t.c_str(), nullptr);
        // When strtof overflows to infinity the field must throw std::out_of_range. Every other
        // result, values flushed toward zero included, must match bit for bit.
        if (std::isinf(floatViaC)) {
            ASSERT_THROW(floatFieldOr(f, 0, 0.0f), std::out_of_range) << t;
        } else {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(floatFieldOr(f, 0, 0.0f)), std::bit_cast<std::uint32_t>(floatViaC))
                << t;
        }
        // The integer part alone, up to 12 digits, must equal strtol's result when it fits an int
        // and throw std::out_of_range when it does not. For example, 999999999999 must throw.
        const long viaC = std::strtol(integer.c_str(), nullptr, 10);
        if (viaC >= INT_MIN && viaC <= INT_MAX) {
            ASSERT_EQ(intFieldOr(f, 1, 0), viaC) << integer;
        } else {
            ASSERT_THROW(intFieldOr(f, 1, 0), std::out_of_range) << integer;
        }
    }
}

// Entity 1 is made and removed, so E has id 2 and the lines carry the scene id. The expected text
// pins the order of every component line and each default field. It also shows one terrainedit
// line per stamp, skin slots joined with ';', and bonepose and skinweight lines after the
// character line.
TEST(SceneFile, EveryComponentLineInSlotOrder) {
    Scene s("All");
    s.createEntity("gap");
    s.removeEntity(1);
    Entity& e = s.createEntity("E");
    e.mesh.emplace();
    e.terrain.emplace().stamps.push_back({});
    e.material.emplace();
    e.rigidBody.emplace();
    e.animation.emplace();
    e.replication.emplace();
    e.ai.emplace();
    e.playerStart.emplace();
    e.audioSource.emplace();
    e.vegetation.emplace();
    CharacterComponent& c = e.character.emplace();
    c.skinSlots = {"a", "b"};
    c.poseOverrides.push_back({"hip"});
    c.weightOverrides.push_back({});
    e.trigger.emplace().actions.push_back({});
    const std::string text = writeSceneText(s);
    EXPECT_EQ(text.substr(text.find("entity=")),
              "entity=2|E\n"
              "enabled=2|1\n"
              "transform=2|0|0|0|0|0|0|1|1|1\n"
              "mesh=2||0|1\n"
              "terrain=2||64|64|65|6|0.075|1|1|1|64|4|192\n"
              "terrainedit=2|0|0|0|2.5|0.35|0\n"
              "material=2|0.65|0.65|0.65|1|0.65|0|0||||\n"
              "rigidbody=2|0|0|1|0.5|0.5|0.5|0.5|1|1\n"
              "animation=2||0|1|1|1\n"
              "replication=2|1|1|1|0\n"
              "ai=2|1|qwen15-local|npc|||80\n"
              "playerstart=2|1|1|1.68\n"
              "audiosource=2||1|1|0|1|1|1|24|0|0\n"
              "vegetation=2|0|1|0.12|1|100|none\n"
              "character=2|0|1|0.35|1.8|5|9|5.5||a;b\n"
              "bonepose=2|hip|0|0|0|0|0|0|1|1|1\n"
              "skinweight=2|0|0|1\n"
              "trigger=2|1|1|0|1|0|0|1|1|1|1.5|0\n"
              "triggeraction=2|2|0|||0|0|0|0|1|0\n");
}

// Ids that are multiples of one number (the id map's bucket count, or the
// steps found to collide in a hash-by-value table) must still spread over the
// map's buckets; hashed by value they all share one bucket.
TEST(SceneFile, CollidingIdsSpreadOverTheIdMapBuckets) {
    // The probe only supplies the bucket count a map gets when reserved for 20000 keys. For each
    // step, its 20000 multiples (20000 × 2^32 still fits 64 bits) are put into a map reserved the
    // same way. With SceneFileIdHash, no bucket may hold more than 16 of them.
    constexpr std::uint64_t kIds = 20'000;
    std::unordered_map<std::uint64_t, std::size_t, SceneFileIdHash> probe;
    probe.reserve(kIds);
    for (const std::uint64_t step : {std::uint64_t(probe.bucket_count()), std::uint64_t(172'933),
                                     std::uint64_t(351'061), std::uint64_t(1) << 32}) {
        SCOPED_TRACE(step);
        std::unordered_map<std::uint64_t, std::size_t, SceneFileIdHash> ids;
        ids.reserve(kIds);
        for (std::uint64_t k = 1; k <= kIds; ++k) ids.emplace(k * step, k);
        std::size_t worst = 0;
        for (std::size_t b = 0; b < ids.bucket_count(); ++b) worst = std::max(worst, ids.bucket_size(b));
        EXPECT_LE(worst, 16u);
    }
}

// Component lines still find their entity among such ids.
TEST(SceneFile, CollidingIdsReadBackToTheirEntities) {
    // The 500 entities have file ids k × 172933. The transform lines come in reverse order, each
    // setting position.x to k, so entity Ek must end with x equal to k.
    std::string text = "FWSCENE 7\nname=Ids\n";
    for (std::uint64_t k = 1; k <= 500; ++k) {
        text.append("entity=").append(std::to_string(k * 172'933)).append("|E").append(std::to_string(k)) += '\n';
    }
    for (std::uint64_t k = 500; k >= 1; --k) {
        text.append("transform=").append(std::to_string(k * 172'933)).append("|").append(std::to_string(k));
        text += "|0|0|0|0|0|1|1|1\n";
    }
    const Scene s = readSceneText(text, "ids.fwscene");
    ASSERT_EQ(s.entities().size(), 500u);
    for (std::size_t i = 0; i < 500; ++i) {
        EXPECT_EQ(s.entities()[i].name, std::string("E").append(std::to_string(i + 1)));
        EXPECT_EQ(s.entities()[i].transform.position.x, float(i + 1));
    }
}

// The prefab is a one-entity scene named "Prefab" under file id 1, whatever the source id (42).
// The trigger is left out and enabled is written as 1. Placing it takes the target's next id (2
// after "first"), keeps the saved name when the given name is empty, and uses a given name
// instead.
TEST(Prefab, SaveAndPlace) {
    Entity src;
    src.id = 42;
    src.name = "Lamp";
    src.enabled = false;
    src.transform.position = {1, 2, 3};
    src.mesh = MeshComponent{"lamp.glb", 0, true};
    src.trigger.emplace();
    TempDir dir;
    const auto path = dir / "prefabs" / "Lamp.fwprefab";
    savePrefab(src, path);
    const std::string text = readFile(path);
    EXPECT_EQ(text.rfind("FWSCENE 7\nname=Prefab\n", 0), 0u);
    EXPECT_NE(text.find("entity=1|Lamp\nenabled=1|1\n"), std::string::npos);
    EXPECT_EQ(text.find("trigger="), std::string::npos);

    Scene target("t");
    target.createEntity("first");
    const Entity& placed = instantiatePrefab(target, path, "");
    EXPECT_EQ(placed.id, 2u);
    EXPECT_EQ(placed.name, "Lamp");
    EXPECT_TRUE(placed.enabled);
    EXPECT_EQ(placed.transform.position, glm::vec3(1, 2, 3));
    EXPECT_EQ(placed.mesh->path, "lamp.glb");
    EXPECT_EQ(instantiatePrefab(target, path, "Other").name, "Other");
}

// Only the first entity of the prefab is placed, without its trigger line. The second entity line
// adds nothing to the target.
TEST(Prefab, PlacingSkipsTheTriggerOfAHandWrittenPrefab) {
    TempDir dir;
    writeFile(dir / "p.fwprefab", "FWSCENE 7\nentity=1|T\ntrigger=1\nentity=2|Second\n");
    Scene target("t");
    const Entity& placed = instantiatePrefab(target, dir / "p.fwprefab", "");
    EXPECT_EQ(placed.name, "T");
    EXPECT_FALSE(placed.trigger);
    EXPECT_EQ(target.entities().size(), 1u);
}

// With no entity, placing throws a runtime_error naming the path, and the target scene gets no
// entity.
TEST(Prefab, HeaderOnlyPrefabHasNoEntity) {
    TempDir dir;
    const auto path = dir / "empty.fwprefab";
    writeFile(path, "FWSCENE 7\n");
    Scene target("t");
    try {
        instantiatePrefab(target, path, "x");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Prefab has no entity: " + path.string());
    }
    EXPECT_TRUE(target.entities().empty());
}

} // namespace
} // namespace halvek
