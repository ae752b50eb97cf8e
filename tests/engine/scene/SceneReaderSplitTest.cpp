// Reading scene text in runs on the job workers: for every way the reader may
// cut a text, the scene, or the error, must be the one a single pass gives.
#include "engine/scene/SceneFile.h"
#include "engine/scene/SceneFormat.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <exception>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <typeinfo>
#include <vector>

#include <sys/stat.h>

namespace halvek {
namespace {

const SceneTextSplit kOnePass{std::numeric_limits<std::size_t>::max(), 1};

// Run counts from two runs up to one cut at every entity line of the small
// texts below (each run then needs only one byte).
const std::size_t kRunCounts[] = {2, 3, 4, 5, 7, 11, 16, 64, 100000};

// The whole scene as the writer prints it (name, world, every entity with its
// id, fields and trigger targets), and the id the next entity would get.
std::string describe(const Scene& s) {
    return writeSceneText(s) + "next=" + std::to_string(s.nextEntityId()) + "\n";
}

// Empty when the two descriptions agree, else their first differing lines
// (a description of a large scene is too long to print whole).
std::string firstDifference(const std::string& got, const std::string& expected) {
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    if (at == got.size() && at == expected.size()) return {};
    const auto lineAround = [at](const std::string& text) {
        const std::size_t begin = text.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t from = begin == std::string::npos || at == 0 ? 0 : begin + 1;
        return text.substr(from, text.find('\n', from) - from);
    };
    return "got \"" + lineAround(got) + "\", expected \"" + lineAround(expected) + "\"";
}

// The outcome of one read: the described scene, or the error's kind and message.
struct Outcome {
    std::string scene;
    std::string errorKind;
    std::string message;
};

Outcome readWith(const std::string& text, const SceneTextSplit& split) {
    Outcome out;
    try {
        out.scene = describe(readSceneText(text, "split.fwscene", split));
    } catch (const std::exception& e) {
        out.errorKind = typeid(e).name();
        out.message = e.what();
    }
    return out;
}

void expectSameAsOnePass(const std::string& text) {
    const Outcome expected = readWith(text, kOnePass);
    for (const std::size_t runs : kRunCounts) {
        SCOPED_TRACE("runs " + std::to_string(runs));
        const Outcome got = readWith(text, SceneTextSplit{1, runs});
        EXPECT_EQ(firstDifference(got.scene, expected.scene), "");
        EXPECT_EQ(got.errorKind, expected.errorKind);
        EXPECT_EQ(got.message, expected.message);
    }
}

std::string crlf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const std::string kWorld =
    "world=1|1|12|20|1|0.22|0.18|0.36|0.62|0.006|0.01|0.025|0.55|0.28|0.12|1|1|1|1|1|1|sun.glb|moon.glb||-2048|8192|-512|1\n";

// Five entities with their own lines, as the writer puts them.
const std::string kPlain = "FWSCENE 7\nname=Plain\n" + kWorld +
                           "entity=1|Ground\nenabled=1|1\ntransform=1|0|0|0|0|0|0|1|1|1\nmesh=1|ground.glb|3|1\n"
                           "entity=2|Crate\nenabled=2|0\ntransform=2|1.5|2|-3|0|90|0|1|1|1\nrigidbody=2|1|0|2.5\n"
                           "entity=3|Lamp\ntransform=3|4|5|6\nmaterial=3|1|0.5|0.25|1|0.3|0|2|albedo.png\n"
                           "entity=4|\ntransform=4|7|8|9\n"
                           "entity=5|Hero\ncharacter=5|1|1|0.4|1.9|5|9|5.5|hero.glb|body;cape\n"
                           "bonepose=5|hand|0.1|0.2|0.3\nskinweight=5|12|3|0.75\n";

// Lines whose meaning depends on what came before them in the file: component
// lines for an entity read long before, for one not read yet (skipped), for a
// repeated file id (the newest entity with it), stamps and actions appended in
// file order, trigger targets before and after their entity and unknown ones,
// and "name="/"world=" lines late in the file (the world's texts stay unless
// given again).
const std::string kLaterLines =
    "FWSCENE 7\nname=First\n" + kWorld +
    "entity=10|Hill\nterrain=10|hill.obj|32|32|33\nterrainedit=10|1|1|2|3|0.5|0\n"
    "entity=20|Gate\ntrigger=20|1|1|0|1|0|1|2|2|2|1.5|0\ntriggeraction=20|1|30|door.wav|open\n"
    "triggeraction=20|1|77|none.wav|missing\n"
    "mesh=30|early.glb|1|1\n"
    "entity=30|Door\nmesh=30|door.glb|2|1\n"
    "terrainedit=10|2|4|5|6|0.25|1\n"
    "entity=40|Twin A\nmesh=40|a.glb\n"
    "entity=50|Between\n"
    "mesh=40|a2.glb\n"
    "entity=40|Twin B\n"
    "mesh=40|b.glb\n"
    "name=Second\n"
    "world=0|0|6\n"
    "triggeraction=20|2|40|spawn.fwprefab|spawn\n"
    "entity=60|Last\nterrainedit=10|3|7|8|9|0.1|2\nmesh=10|hill.glb\n";

// Lines before any entity, one without "=", an empty line, and "entity=" lines
// that make no entity (no fields, also in the CRLF copy and as the last line).
const std::string kOddLines = "FWSCENE 7\n"
                              "mesh=1|before.glb\n"
                              "no equals sign\n"
                              "\n"
                              "entity=1|One\nmesh=1|one.glb\n"
                              "entity=\n"
                              "mesh=1|after-empty.glb\n"
                              "entity=2|Two\n"
                              "entity=\n";

// A version-1 file: entities by name and position, component lines never find one.
const std::string kVersion1 = "FWSCENE 1\nname=Old\nentity=Rock|1|2|3\nmesh=1|rock.glb\nentity=\nentity=Tree|4|5|6\n";

TEST(SceneReaderSplit, EveryCutReadsTheSameScene) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"plain", kPlain},
        {"plain, CRLF", crlf(kPlain)},
        {"plain, no final line break", kPlain.substr(0, kPlain.size() - 1)},
        {"lines that depend on earlier ones", kLaterLines},
        {"lines that depend on earlier ones, CRLF", crlf(kLaterLines)},
        {"odd lines", kOddLines},
        {"odd lines, CRLF", crlf(kOddLines)},
        {"odd lines, no final line break", kOddLines.substr(0, kOddLines.size() - 1)},
        {"no entities", "FWSCENE 7\nname=Empty\n" + kWorld},
        {"header only", "FWSCENE 7"},
        {"version 1", kVersion1},
        {"version 1, CRLF", crlf(kVersion1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectSameAsOnePass(c.text);
    }
}

// The cases above only mean something if the single pass reads them the way
// the file format says; a few landmarks of that reading.
TEST(SceneReaderSplit, LaterLinesLandWhereOnePassPutsThem) {
    for (const std::size_t runs : {std::size_t{1}, std::size_t{100000}}) {
        SCOPED_TRACE("runs " + std::to_string(runs));
        const Scene s = readSceneText(kLaterLines, "later.fwscene", SceneTextSplit{1, runs});
        ASSERT_EQ(s.entities().size(), 7u);
        EXPECT_EQ(s.name(), "Second");
        EXPECT_FALSE(s.world.skyEnabled);
        EXPECT_EQ(s.world.sunMesh, "sun.glb");
        const Entity& hill = s.entities()[0];
        ASSERT_TRUE(hill.terrain && hill.mesh);
        ASSERT_EQ(hill.terrain->stamps.size(), 3u);
        EXPECT_EQ(hill.terrain->stamps[0].mode, 1);
        EXPECT_EQ(hill.terrain->stamps[1].mode, 2);
        EXPECT_EQ(hill.terrain->stamps[2].mode, 3);
        EXPECT_EQ(hill.mesh->path, "hill.glb");
        const Entity& gate = s.entities()[1];
        ASSERT_TRUE(gate.trigger);
        ASSERT_EQ(gate.trigger->actions.size(), 3u);
        EXPECT_EQ(gate.trigger->actions[0].targetEntityId, 3u);  // the door, read after the gate
        EXPECT_EQ(gate.trigger->actions[1].targetEntityId, 0u);  // no entity has file id 77
        EXPECT_EQ(gate.trigger->actions[2].targetEntityId, 6u);  // the newer of the twins
        EXPECT_EQ(s.entities()[2].mesh->path, "door.glb");
        EXPECT_EQ(s.entities()[3].mesh->path, "a2.glb");
        EXPECT_EQ(s.entities()[5].mesh->path, "b.glb");
    }
    // "entity=" with no fields makes no entity, also before a CRLF; a version-1
    // file makes one of every entity line.
    const std::string oddCrlf = crlf(kOddLines);
    for (const std::string& text : {kOddLines, kOddLines.substr(0, kOddLines.size() - 1), oddCrlf,
                                    oddCrlf.substr(0, oddCrlf.size() - 1)}) {
        const Scene s = readSceneText(text, "odd.fwscene", kOnePass);
        ASSERT_EQ(s.entities().size(), 2u);
        EXPECT_EQ(s.entities()[0].mesh->path, "after-empty.glb");
        EXPECT_EQ(s.nextEntityId(), 3u);
    }
    EXPECT_EQ(readSceneText(kVersion1, "old.fwscene", kOnePass).entities().size(), 3u);
}

// Bad lines early, in the middle and late in a text long enough for many runs,
// alone and two at once (the earlier one is reported, with its line number in
// the whole text however the text is cut), including lines that
// fail only because they name an entity of an earlier run, and lines that name
// no entity at all, which are skipped before their fields are read.
TEST(SceneReaderSplit, TheFirstErrorInTheFileIsReported) {
    std::vector<std::string> entityLines;
    for (int i = 1; i <= 40; ++i)
        entityLines.push_back("entity=" + std::to_string(i) + "|E" + std::to_string(i) + "\ntransform=" +
                              std::to_string(i) + "|" + std::to_string(i) + "|0|0\n");
    const auto textWith = [&](const std::vector<std::pair<int, std::string>>& inserts) {
        std::string text = "FWSCENE 7\nname=Errors\n" + kWorld;
        for (int i = 0; i < 40; ++i) {
            text += entityLines[static_cast<std::size_t>(i)];
            for (const auto& [after, line] : inserts)
                if (after == i + 1) text += line;
        }
        return text;
    };
    // Line numbers count from the header: the line inserted after entity n's
    // two lines is line 2n + 4, the one after it 2n + 5.
    const std::string badFloat = "transform=3|x\n";         // not a number
    const std::string badInt = "mesh=3|m|1|99999999999\n";  // out of range
    const std::string badId = "entity=abc|Bad\n";           // not a number
    const std::string badWorld = "world=z\n";               // not a number
    const std::string unknownEntity = "transform=99|x\n";   // skipped: no entity 99
    const struct {
        const char* what;
        std::vector<std::pair<int, std::string>> inserts;
        const char* message;
    } cases[] = {
        {"first run", {{1, "transform=1|x\n"}}, "line 6, transform: x is not a number"},
        {"middle", {{20, "mesh=20|m|1|99999999999\n"}}, "line 44, mesh: 99999999999 is out of range"},
        {"last line", {{40, badId}}, "line 84, entity: abc is not a number"},
        {"early and late", {{2, "transform=2|x\n"}, {38, badId}}, "line 8, transform: x is not a number"},
        {"late line for an early entity, then a bad id", {{30, badFloat}, {31, badId}},
         "line 64, transform: x is not a number"},
        {"bad id, then a late line for an early entity", {{30, badId}, {31, badInt}},
         "line 64, entity: abc is not a number"},
        {"late world line, then a bad id", {{25, badWorld}, {26, badId}}, "line 54, world: z is not a number"},
        {"line for no entity is not read", {{10, unknownEntity}, {35, badInt}},
         "line 75, mesh: 99999999999 is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = textWith(c.inserts);
        EXPECT_EQ(readWith(text, kOnePass).message, "split.fwscene: " + std::string(c.message));
        expectSameAsOnePass(text);
    }
}

// Twenty thousand crates (about 2.6 MB, more with longer names) and a
// trigger aimed at the last one.
std::string largeText(const std::string& nameSuffix = "") {
    std::string text = "FWSCENE 7\nname=Large\n" + kWorld;
    for (int i = 1; i <= 20000; ++i) {
        const std::string id = std::to_string(i);
        text += "entity=" + id + "|Crate " + id + nameSuffix + "\nenabled=" + id + "|1\ntransform=" + id + "|" + id +
                ".5|0.25|-3|0|45|0|1|1|1\nmesh=" + id + "|models/crate.glb|0|1\nrigidbody=" + id +
                "|1|0|1|0.5|0.5|0.5|0.5|1|1\n";
    }
    text += "triggeraction=1|1|20000|a.wav|late\n";
    return text;
}

// The default split reads small texts on the caller alone and large ones in
// runs; both give the single pass's scene.
TEST(SceneReaderSplit, DefaultSplitOfALargeText) {
    const std::string text = largeText();
    ASSERT_GT(text.size(), 2 * SceneTextSplit{}.minRunBytes);
    EXPECT_EQ(firstDifference(describe(readSceneText(text, "large.fwscene")), readWith(text, kOnePass).scene), "");
}

// A large file (here 8.6 MB) is read in slices side by side and gives the
// text's scene. A FIFO named as a scene is refused at once, with no writer
// at the other end to wait for, and so is a link to a device.
TEST(SceneReaderSplit, LoadSceneReadsFilesWholeAndRefusesPipes) {
    const std::string text = largeText(" " + std::string(300, 'n'));
    ASSERT_GT(text.size(), std::size_t{8} << 20);
    const std::string expected = readWith(text, kOnePass).scene;
    test::TempDir dir;
    const auto file = dir / "large.fwscene";
    test::writeFile(file, text);
    EXPECT_EQ(firstDifference(describe(loadScene(file)), expected), "");

    const auto pipe = dir / "pipe.fwscene";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto zero = dir / "zero.fwscene";
    std::filesystem::create_symlink("/dev/zero", zero);
    for (const auto& [path, kind] : {std::pair{pipe, "a FIFO"}, std::pair{zero, "a character device"}}) {
        try {
            loadScene(path);
            ADD_FAILURE() << kind << " was read as a scene";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open scene: " + path.string() + ": not a regular file (" + kind + ")");
        }
    }
}

// The slices of a file cover it to its last byte: a scene of 9 MiB and odd
// size whose last line has no line end reads that line whole.
TEST(SceneReaderSplit, TheLastSliceEndsAtTheFilesLastByte) {
    std::string text = largeText(" " + std::string(330, 'n')) + "entity=20001|Last crate";
    if (text.size() % 2 == 0) text += 's';
    ASSERT_GT(text.size(), std::size_t{9} << 20);
    ASSERT_EQ(text.size() % 2, 1u);
    test::TempDir dir;
    const auto file = dir / "odd.fwscene";
    test::writeFile(file, text);
    const Scene scene = loadScene(file);
    ASSERT_EQ(scene.entities().size(), 20001u);
    EXPECT_EQ(scene.entities().back().name, text.substr(text.rfind('|') + 1));
    EXPECT_EQ(firstDifference(describe(scene), readWith(text, kOnePass).scene), "");
}

} // namespace
} // namespace halvek
