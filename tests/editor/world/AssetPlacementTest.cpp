// Asset placement from the asset list and the import of dropped files, with
// the caches they fill and invalidate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "editor/bridge/McpOperations.h"
#include "editor/commands/SceneCommands.h"
#include "editor/panels/ContentBrowser.h"
#include "editor/panels/inspector/PrefabSave.h"
#include "editor/play/PlayAudio.h"
#include "editor/world/AssetPlacement.h"
#include "editor/world/ImportCopy.h"
#include "engine/assets/import/ModelImportLimits.h"
#include "engine/assets/AssetDatabase.h"
#include "tests/editor/world/WorldFixtures.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/TestPaths.h"

namespace halvek::test {
namespace {

namespace fs = std::filesystem;

class AssetPlacementTest : public ::testing::Test {
protected:
    AssetPlacementTest() {
        state().scene = Scene("Place");
        state().selectedEntityId = 0;
    }
    EditorState& state() { return editor.state(); }
    fs::path outside(const std::string& name, const std::string& bytes) {
        writeFile(editor.root() / "outside" / name, bytes);
        return editor.root() / "outside" / name;
    }
    std::int32_t assetIndex(const std::string& fileName) {
        for (std::size_t i = 0; i < state().assets.size(); ++i)
            if (state().assets[i].path.filename() == fileName) return static_cast<std::int32_t>(i);
        return -1;
    }
    EditorHarness editor;
};

TEST_F(AssetPlacementTest, DroppedModelIsCopiedImportedOnceAndSelected) {
    importDroppedFile(state(), outside("Tri.OBJ", triangleObj()));
    const fs::path copy = editor.root() / "assets" / "imported" / "Tri.OBJ";
    EXPECT_TRUE(fs::exists(copy)) << state().statusText;
    ASSERT_EQ(state().scene.entities().size(), 1u);
    const Entity& entity = state().scene.entities()[0];
    EXPECT_EQ(entity.name, "Tri");
    EXPECT_EQ(entity.mesh->path, "assets/imported/Tri.OBJ");
    EXPECT_EQ(entity.transform.position, glm::vec3(0.0f));
    EXPECT_EQ(state().selectedEntityId, entity.id);
    EXPECT_EQ(state().statusText, "Dropped model imported GPU#1 | 1 tris");
    EXPECT_EQ(editor.backend().uploadedMeshes.size(), 1u);
    EXPECT_GE(assetIndex("Tri.OBJ"), 0);
    EXPECT_TRUE(state().undoHistory.undoLabels.empty());
}

// A changed file dropped under the name of an earlier copy lands beside it:
// the entity of the earlier one keeps drawing what it drew, in the frames
// after, and the new one draws the new content.
TEST_F(AssetPlacementTest, RedropOfChangedContentLeavesTheEarlierModelDrawn) {
    state().scene.createEntity("Rock").mesh = MeshComponent{"assets/imported/tri.obj", 0, true};
    const auto drawnMeshes = [&] {
        std::vector<std::uint32_t> meshes;
        for (const DrawItem& item : editor.lastFrame().drawItems)
            if (item.mesh != 0) meshes.push_back(item.mesh);
        return meshes;
    };
    InputState drop;
    drop.droppedFiles = {outside("tri.obj", triangleObj()).string()};
    editor.frame(drop);
    editor.frame();
    ASSERT_EQ(editor.backend().uploadedMeshes.size(), 1u);
    const std::uint32_t first = state().gpuCache.gpuMeshes.begin()->second;
    EXPECT_EQ(drawnMeshes(), (std::vector<std::uint32_t>{first, first}));

    drop.droppedFiles = {outside("tri.obj", triangleObj(8.0f)).string()};
    editor.frame(drop);
    editor.frame();
    EXPECT_TRUE(editor.backend().destroyedMeshes.empty());
    ASSERT_EQ(editor.backend().uploadedMeshes.size(), 2u);
    EXPECT_EQ(editor.backend().uploadedMeshes.back().vertices[1].position.x, 8.0f);
    const std::uint32_t second = state().gpuCache.gpuMeshForPath("assets/imported/tri-2/tri.obj");
    EXPECT_NE(second, first);
    EXPECT_EQ(drawnMeshes(), (std::vector<std::uint32_t>{first, first, second}));
    EXPECT_EQ(state().scene.entities().back().mesh->path, "assets/imported/tri-2/tri.obj");
    EXPECT_EQ(readFile(editor.root() / "assets" / "imported" / "tri.obj"), triangleObj());
}

TEST_F(AssetPlacementTest, DropsThatAreNotModels) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string status;
    };
    const std::vector<Case> cases{
        {"sky.hdr", "x", "Unsupported dropped asset: sky.hdr"},
        {"notes.txt", "x", "Unsupported dropped asset: notes.txt"},
        {"t.TGA", tinyTga(), "Texture imported: t.TGA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state().statusText = "Ready";
        importDroppedFile(state(), outside(c.name, c.bytes));
        EXPECT_EQ(state().statusText, c.status);
    }
    EXPECT_TRUE(state().scene.entities().empty());
    EXPECT_FALSE(fs::exists(editor.root() / "assets" / "imported" / "sky.hdr"));

    state().statusText = "Ready";
    fs::create_directories(editor.root() / "outside" / "folder.obj");
    importDroppedFile(state(), editor.root() / "outside" / "folder.obj");
    importDroppedFile(state(), editor.root() / "outside" / "missing.obj");
    EXPECT_EQ(state().statusText, "Ready");
}

// A link in the imported folder that leads out of the assets is not copied through.
TEST_F(AssetPlacementTest, DropOntoALinkOutOfTheAssetFolderIsRefused) {
    const fs::path victim = editor.root() / "elsewhere" / "tri.obj";
    writeFile(victim, "keep");
    fs::create_directories(editor.root() / "assets" / "imported");
    const fs::path planted = editor.root() / "assets" / "imported" / "tri.obj";
    fs::create_symlink(victim, planted);
    const FileImportResult result = importFile(state(), outside("tri.obj", triangleObj()));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(state().statusText,
              "Not written: " + planted.string() + " leads outside " + (editor.root() / "assets").string());
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_TRUE(state().scene.entities().empty());
}

TEST_F(AssetPlacementTest, BrokenModelReportsTheImporterOnEveryDrop) {
    const FileImportResult first = importFile(state(), outside("broken.obj", "f 1 2 3\n"));
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.error, state().statusText);
    state().statusText = "Ready";
    const FileImportResult second = importFile(state(), outside("broken.obj", "f 1 2 3\n"));
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, first.error);
    EXPECT_TRUE(state().scene.entities().empty());
}

// The cache remembers the failure; a later placement still names the
// importer's reason, in words, and neither placement records an undo step: a
// later undo cannot take away a model the bridge imported meanwhile.
TEST_F(AssetPlacementTest, RefusedPlacementSaysWhyAndRecordsNoStep) {
    writeFile(editor.root() / "assets" / "models" / "broken.obj", "f 1 2 3\n");
    AssetDatabase::scan(state().assets, state().assetRoot);
    EXPECT_EQ(insertAssetIntoWorld(state(), assetIndex("broken.obj"), {}), 0u);
    const std::string reason = state().statusText;
    EXPECT_EQ(reason.rfind("Model not imported: broken.obj: the file is damaged or cut short; export it again (", 0),
              0u)
        << reason;
    EXPECT_EQ(reason.find(editor.root().string()), std::string::npos) << reason;
    state().statusText = "Ready";
    EXPECT_EQ(insertAssetIntoWorld(state(), assetIndex("broken.obj"), {}), 0u);
    EXPECT_EQ(state().statusText, reason);
    EXPECT_TRUE(state().scene.entities().empty());
    EXPECT_FALSE(state().undoHistory.canUndo());

    ASSERT_TRUE(importFile(state(), outside("tri.obj", triangleObj())).ok);
    state().undoHistory.undo();
    ASSERT_EQ(state().scene.entities().size(), 1u);
    EXPECT_EQ(state().scene.entities()[0].name, "tri");
}

// The files of the imported folder, hidden ones included.
// Every file below the imported folder with its content, folders as "<name>/",
// hidden ones included.
std::vector<std::string> importedTree(const fs::path& root) {
    std::vector<std::string> names;
    const fs::path folder = root / "assets" / "imported";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().lexically_relative(folder).string();
        names.push_back(it->is_directory() ? name + "/" : name + "=" + readFile(it->path()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> importedFolder(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "assets" / "imported", ec))
        names.push_back(entry.path().filename().string() + "=" + readFile(entry.path()));
    std::sort(names.begin(), names.end());
    return names;
}

// A refused model's copy is taken back: removed, or, where a file of that
// name stood before, that file is as it was. An accepted one leaves no
// second name behind.
TEST_F(AssetPlacementTest, RefusedImportLeavesTheImportedFolderAsItWas) {
    struct Case {
        const char* name;
        std::string before;  // the file at "broken.obj" before the drop; empty: none
    };
    const Case cases[] = {{"new name", ""}, {"name taken", triangleObj(3.0f)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(editor.root() / "assets" / "imported");
        if (!c.before.empty()) writeFile(editor.root() / "assets" / "imported" / "broken.obj", c.before);
        writeFile(editor.root() / "assets" / "imported" / "other.obj", triangleObj());
        const std::vector<std::string> folder = importedFolder(editor.root());
        for (int drop = 0; drop < 2; ++drop) {
            const FileImportResult result = importFile(state(), outside("broken.obj", "f 1 2 3\n"));
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.error.rfind("Model not imported: broken.obj: ", 0), 0u) << result.error;
            EXPECT_EQ(importedFolder(editor.root()), folder);
        }
        EXPECT_TRUE(state().importedCopies.empty());
        EXPECT_EQ(assetIndex("broken.obj") >= 0, !c.before.empty());
    }
    // Accepted where an earlier file holds its name: the earlier one stays,
    // the new one lands in a folder of its own.
    ASSERT_TRUE(importFile(state(), outside("broken.obj", triangleObj(5.0f))).ok);
    EXPECT_EQ(importedTree(editor.root()),
              (std::vector<std::string>{"broken-2/", "broken-2/broken.obj=" + triangleObj(5.0f),
                                        "broken.obj=" + triangleObj(3.0f), "other.obj=" + triangleObj()}));
}

// A .gltf exported with its buffer and texture beside it imports with them:
// they are copied along, where they lie relative to it, with the uri's
// escapes decoded, and the texture is among the assets.
TEST_F(AssetPlacementTest, GltfBringsTheFilesItNamesBesideIt) {
    outside("textures/bark tree.tga", tinyTga());
    outside("model.bin", triangleBin());
    const FileImportResult result =
        importFile(state(), outside("model.gltf", gltfWithFiles("model.bin", "./textures/bark%20tree.tga")));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.entityName, "model");
    EXPECT_EQ(result.triangles, 1u);
    ASSERT_EQ(state().scene.entities().size(), 1u);
    EXPECT_EQ(state().scene.entities()[0].mesh->path, "assets/imported/model.gltf");
    const fs::path imported = editor.root() / "assets" / "imported";
    EXPECT_EQ(readFile(imported / "model.bin"), triangleBin());
    EXPECT_EQ(readFile(imported / "textures" / "bark tree.tga"), tinyTga());
    const std::int32_t texture = assetIndex("bark tree.tga");
    ASSERT_GE(texture, 0);
    EXPECT_EQ(state().assets[static_cast<std::size_t>(texture)].path, imported / "textures" / "bark tree.tga");
    EXPECT_EQ(state().assets[static_cast<std::size_t>(texture)].kind, AssetKind::Texture);
    EXPECT_TRUE(state().importedCopies.empty());
    EXPECT_TRUE(state().undoHistory.undoLabels.empty());
}

// A .gltf whose files cannot all come along is refused, naming the file
// and why, and leaves the imported folder as it was: no copy of it or of any
// file it names, no folder made for them. One its importer refuses takes the
// files copied with it back too.
TEST_F(AssetPlacementTest, GltfWhoseFilesCannotComeIsRefusedAndLeavesNothing) {
    // The model's folder holds its files and a link that leads out of it.
    const fs::path sources = editor.root() / "sources";
    writeFile(editor.root() / "outside" / "secret.bin", triangleBin());
    writeFile(sources / "textures" / "bark.tga", tinyTga());
    writeFile(sources / "model.bin", triangleBin());
    fs::create_directories(sources / "linked");
    fs::create_symlink(editor.root() / "outside" / "secret.bin", sources / "linked" / "out.bin");
    const std::string secret = (editor.root() / "outside" / "secret.bin").string();
    const std::string outsideFolder = "it refers to a file outside its folder; keep its buffers and images in its "
                                      "folder or below it (glTF refers to ";
    struct Case {
        std::string bufferUri;
        std::string imageUri;
        int count;
        std::string error;  // what the refusal begins with
    };
    const std::vector<Case> cases{
        {"gone.bin", "textures/bark.tga", 3,
         "Model not imported: model.gltf: a file it refers to is missing; put it back beside the model (glTF refers "
         "to gone.bin, missing beside it in " +
             sources.string() + ")"},
        {"model.bin", "textures/gone.tga", 3,
         "Model not imported: model.gltf: a file it refers to is missing; put it back beside the model (glTF refers "
         "to textures/gone.tga, missing beside it in " +
             sources.string() + ")"},
        {"../outside/secret.bin", "textures/bark.tga", 3,
         "Model not imported: model.gltf: " + outsideFolder + "../outside/secret.bin, not a file beside it)"},
        {"model.bin", "%2E%2E/outside/secret.bin", 3,
         "Model not imported: model.gltf: " + outsideFolder + "%2E%2E/outside/secret.bin, not a file beside it)"},
        {secret, "textures/bark.tga", 3,
         "Model not imported: model.gltf: " + outsideFolder + secret + ", not a file beside it)"},
        {"file://" + secret, "textures/bark.tga", 3,
         "Model not imported: model.gltf: " + outsideFolder + "file://" + secret + ", not a file beside it)"},
        {"linked/out.bin", "textures/bark.tga", 3,
         "Model not imported: model.gltf: " + outsideFolder + "linked/out.bin, which leads outside its folder to " +
             secret + ")"},
        {"model.bin", "textures/bark.tga", 4, "Model not imported: model.gltf: "},
    };
    writeFile(editor.root() / "assets" / "imported" / "other.obj", triangleObj());
    const std::vector<std::string> before = importedTree(editor.root());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bufferUri + " " + c.imageUri);
        const fs::path model = sources / "model.gltf";
        writeFile(model, gltfWithFiles(c.bufferUri, c.imageUri, c.count));
        const FileImportResult result = importFile(state(), model);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
        EXPECT_EQ(state().statusText, result.error);
        EXPECT_EQ(importedTree(editor.root()), before);
        EXPECT_TRUE(state().importedCopies.empty());
        EXPECT_TRUE(state().scene.entities().empty());
        EXPECT_EQ(assetIndex("bark.tga"), -1);
    }
}

// Files of the same names as those a .gltf brings, already in the imported
// folder, stay as they were: when it is refused, and when it imports, in a
// folder of its own with all its files, no second name left behind. A link
// at such a name is never written through: what it leads to stays as it was.
TEST_F(AssetPlacementTest, GltfFilesOfTakenNamesAreNotLostOnRefusal) {
    const fs::path imported = editor.root() / "assets" / "imported";
    const fs::path linked = editor.root() / "assets" / "textures" / "kept.tga";
    writeFile(imported / "model.bin", "earlier buffer");
    writeFile(linked, "earlier texture");
    fs::create_directories(imported / "textures");
    fs::create_symlink(linked, imported / "textures" / "bark.tga");
    const std::vector<std::string> before = importedTree(editor.root());
    outside("model.bin", triangleBin());
    outside("textures/bark.tga", tinyTga());
    for (int drop = 0; drop < 2; ++drop) {
        const FileImportResult refused =
            importFile(state(), outside("model.gltf", gltfWithFiles("model.bin", "textures/bark.tga", 4)));
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(importedTree(editor.root()), before);
    }
    ASSERT_TRUE(importFile(state(), outside("model.gltf", gltfWithFiles("model.bin", "textures/bark.tga"))).ok);
    std::vector<std::string> after = before;
    for (const std::string& added :
         {std::string("model-2/"), "model-2/model.bin=" + triangleBin(),
          "model-2/model.gltf=" + gltfWithFiles("model.bin", "textures/bark.tga"), std::string("model-2/textures/"),
          "model-2/textures/bark.tga=" + tinyTga()})
        after.push_back(added);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(importedTree(editor.root()), after);
    EXPECT_TRUE(fs::is_symlink(imported / "textures" / "bark.tga"));
    EXPECT_EQ(readFile(linked), "earlier texture");
    EXPECT_TRUE(state().importedCopies.empty());
}

// Every copy an import writes is a new data file of the user: the rights the
// umask gives one, never the source's set-id, sticky, execute or write bits.
TEST_F(AssetPlacementTest, CopiesGetTheRightsOfANewFileWhateverTheSourceHas) {
    struct Case {
        const char* file;
        mode_t source;
    };
    const Case cases[] = {
        {"model.gltf", 0666}, {"model.bin", 04755}, {"textures/bark.tga", 06777}, {"private.obj", 0600}};
    outside("model.bin", triangleBin());
    outside("textures/bark.tga", tinyTga());
    outside("model.gltf", gltfWithFiles("model.bin", "textures/bark.tga"));
    outside("private.obj", triangleObj());
    for (const Case& c : cases) fs::permissions(editor.root() / "outside" / c.file, static_cast<fs::perms>(c.source));
    const mode_t before = ::umask(022);
    const bool gltf = importFile(state(), editor.root() / "outside" / "model.gltf").ok;
    const bool obj = importFile(state(), editor.root() / "outside" / "private.obj").ok;
    ::umask(before);
    ASSERT_TRUE(gltf && obj);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        struct stat info {};
        ASSERT_EQ(::lstat((editor.root() / "assets" / "imported" / c.file).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
    }
}

// The copy job's request for the .gltf `model` and the files it names, into
// the imported folder of `assets`, as importFile makes it.
ImportCopyRequest gltfCopyRequest(const fs::path& model, const fs::path& assets) {
    const fs::path imported = assets / "imported";
    ImportCopyRequest asked;
    asked.target = (imported / model.filename()).string();
    asked.source = FileDescriptor(::open(model.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::fstat(asked.source.get(), &asked.sourceInfo), 0);
    asked.shownSource = model.string();
    asked.imported = std::make_shared<FileDescriptor>(::open(imported.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    asked.importedPath = imported;
    asked.assetRoot = assets;
    asked.model = true;
    asked.sourceFolderPath = model.parent_path();
    asked.sourceFolder = FileDescriptor(::open(model.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return asked;
}

// An import never changes what another model draws: a model whose name, or
// the name of a file it brings, holds other bytes in the imported folder
// lands with all its files in a folder of its own; one of the same bytes as
// a copy there uses that copy.
TEST_F(AssetPlacementTest, ImportsOfTakenNamesLandWhereNothingOfAnotherLies) {
    std::string otherTga = tinyTga();
    otherTga.back() = '\x40';
    const std::string gltf = gltfWithFiles("scene.bin", "textures/base.tga");
    const auto model = [&](const std::string& folder, float size, const std::string& texture) {
        writeFile(editor.root() / folder / "scene.bin", triangleBin(size));
        writeFile(editor.root() / folder / "textures" / "base.tga", texture);
        writeFile(editor.root() / folder / "scene.gltf", gltf);
        return editor.root() / folder / "scene.gltf";
    };
    struct Case {
        const char* name;
        fs::path source;
        std::string landsAt;
    };
    const Case cases[] = {
        {"first", model("first", 1.0f, tinyTga()), "assets/imported/scene.gltf"},
        {"its buffer differs", model("second", 2.0f, tinyTga()), "assets/imported/scene-2/scene.gltf"},
        {"only its texture differs", model("third", 1.0f, otherTga), "assets/imported/scene-3/scene.gltf"},
        {"the bytes of the second", model("again", 2.0f, tinyTga()), "assets/imported/scene-2/scene.gltf"},
        {"the bytes of the first", model("first again", 1.0f, tinyTga()), "assets/imported/scene.gltf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileImportResult result = importFile(state(), c.source);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(state().scene.entities().back().mesh->path, c.landsAt);
    }
    std::vector<std::string> expected{"scene-2/",
                                      "scene-2/scene.bin=" + triangleBin(2.0f),
                                      "scene-2/scene.gltf=" + gltf,
                                      "scene-2/textures/",
                                      "scene-2/textures/base.tga=" + tinyTga(),
                                      "scene-3/",
                                      "scene-3/scene.bin=" + triangleBin(),
                                      "scene-3/scene.gltf=" + gltf,
                                      "scene-3/textures/",
                                      "scene-3/textures/base.tga=" + otherTga,
                                      "scene.bin=" + triangleBin(),
                                      "scene.gltf=" + gltf,
                                      "textures/",
                                      "textures/base.tga=" + tinyTga()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(importedTree(editor.root()), expected);
    // Each entity draws the model it was made of.
    const fs::path imported = editor.root() / "assets" / "imported";
    for (const auto& [file, size] : {std::pair{imported / "scene.gltf", 1.0f}, {imported / "scene-2" / "scene.gltf", 2.0f}}) {
        const MeshAsset* mesh = state().gpuCache.loadMeshGeometry(file.string());
        ASSERT_TRUE(mesh && mesh->vertices.size() == 3) << file;
        EXPECT_EQ(mesh->vertices[1].position.x, size) << file;
    }
}

// Copies queued one after the other are judged against what the earlier ones
// are to put in place, before that is there: a texture two models name, of
// other bytes each, is not put in place twice.
TEST_F(AssetPlacementTest, QueuedCopiesDoNotLandOnEachOther) {
    const fs::path imported = editor.root() / "assets" / "imported";
    fs::create_directories(imported);
    std::string otherTga = tinyTga();
    otherTga.back() = '\x40';
    const auto request = [&](const std::string& name, const std::string& texture) {
        const fs::path folder = editor.root() / name;
        writeFile(folder / "shared.bin", triangleBin());
        writeFile(folder / "textures" / "base.tga", texture);
        const fs::path model = folder / (name + ".gltf");
        writeFile(model, gltfWithFiles("shared.bin", "textures/base.tga"));
        return gltfCopyRequest(model, editor.root() / "assets");
    };
    ImportCopies copies;
    copies.start(request("a", tinyTga()));
    copies.start(request("b", otherTga));
    copies.start(request("c", tinyTga()));
    for (const auto& [name, landsAt] : {std::pair{"a.gltf", imported / "a.gltf"},
                                        {"b.gltf", imported / "b-2" / "b.gltf"},
                                        {"c.gltf", imported / "c-2" / "c.gltf"}}) {
        SCOPED_TRACE(name);
        const std::optional<CopiedImport> copied = copies.take((imported / name).string(), true);
        ASSERT_TRUE(copied.has_value());
        EXPECT_EQ(copied->refusal, "");
        EXPECT_EQ(copied->path, landsAt.string());
        discardCopiedImport(*copied);
    }
    // Once released, a place is judged by what lies there: nothing now.
    for (const char* name : {"a.gltf", "b.gltf", "c.gltf"}) copies.release((imported / name).string());
    copies.start(request("c", tinyTga()));
    const std::optional<CopiedImport> again = copies.take((imported / "c.gltf").string(), true);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->path, (imported / "c.gltf").string());
    discardCopiedImport(*again);
}

// A model, or a file a .gltf names, larger than the import budget, or a
// .gltf whose files together are, is refused by their sizes before any byte
// is copied, in the words of the importers' budget; the imported folder
// stays as it was.
TEST_F(AssetPlacementTest, FilesBeyondTheImportBudgetAreRefusedBeforeTheCopy) {
    // Sparse: their size costs no disk.
    const auto sparse = [&](const std::string& name, std::uint64_t size = kModelImportBudget + 1) {
        const fs::path file = outside(name, triangleBin());
        fs::resize_file(file, size);
        return file;
    };
    struct Case {
        fs::path model;
        std::string error;
    };
    sparse("tree.bin");
    // Each under the budget, together beyond it.
    sparse("half.bin", kModelImportBudget / 2 + 1);
    sparse("textures/half.tga", kModelImportBudget / 2 + 1);
    outside("textures/bark.tga", tinyTga());
    const std::string larger = "it is larger than the editor imports; simplify it or split it into parts (";
    const std::vector<Case> cases{
        {sparse("big.glb"), "Model not imported: big.glb: " + larger + "big.glb is 513 MiB, beyond the import budget "
                                                                       "of 512 MiB)"},
        {outside("tree.gltf", gltfWithFiles("tree.bin", "textures/bark.tga")),
         "Model not imported: tree.gltf: " + larger + "tree.bin is 513 MiB, beyond the import budget of 512 MiB)"},
        {outside("pair.gltf", gltfWithFiles("half.bin", "textures/half.tga")),
         "Model not imported: pair.gltf: " + larger +
             "pair.gltf with the files it names is 513 MiB, beyond the import budget of 512 MiB)"},
    };
    writeFile(editor.root() / "assets" / "imported" / "other.obj", triangleObj());
    const std::vector<std::string> before = importedTree(editor.root());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.filename().string());
        const FileImportResult result = importFile(state(), c.model);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(state().statusText, c.error);
        EXPECT_EQ(importedTree(editor.root()), before);
        EXPECT_TRUE(state().importedCopies.empty());
    }
}

// A copy that is cancelled, asked for again, or left when the editor closes
// takes back what it wrote, whenever that happens: no file of it, no
// temporary file and no folder made for it stays in the imported folder.
TEST_F(AssetPlacementTest, ACopyThatEndsUntakenLeavesNothing) {
    outside("model.bin", triangleBin());
    outside("textures/bark.tga", tinyTga());
    const fs::path model = outside("model.gltf", gltfWithFiles("model.bin", "textures/bark.tga"));
    const fs::path imported = editor.root() / "assets" / "imported";
    writeFile(imported / "other.obj", triangleObj());
    const std::vector<std::string> before = importedTree(editor.root());
    const auto request = [&] { return gltfCopyRequest(model, editor.root() / "assets"); };
    const std::string target = (imported / "model.gltf").string();
    const std::vector<std::pair<std::string, std::function<void(ImportCopies&)>>> endings{
        {"cancelled", [&](ImportCopies& copies) { copies.cancel(target); }},
        {"asked for again",
         [&](ImportCopies& copies) {
             copies.start(request());
             const std::optional<CopiedImport> second = copies.take(target, true);
             ASSERT_TRUE(second.has_value());
             EXPECT_EQ(second->refusal, "");
             EXPECT_EQ(second->files.size(), 3u);
             discardCopiedImport(*second);
         }},
        {"the editor closes", [](ImportCopies&) {}},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        {
            ImportCopies copies;
            copies.start(request());
            end(copies);
        }
        EXPECT_EQ(importedTree(editor.root()), before);
    }
}

// A model still importing is placed, with its undo step, when its worker is
// done; a refused one leaves no entity and no step, and says why.
TEST_F(AssetPlacementTest, ModelsImportingInTheBackgroundArePlacedWhenDone) {
    writeFile(editor.root() / "assets" / "models" / "rock.obj", triangleObj());
    writeFile(editor.root() / "assets" / "models" / "broken.obj", "f 1 2 3\n");
    AssetDatabase::scan(state().assets, state().assetRoot);
    state().gpuCache.importInBackground = true;
    const auto frameUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            editor.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };

    EXPECT_EQ(insertAssetIntoWorld(state(), assetIndex("broken.obj"), {}), 0u);
    EXPECT_EQ(state().statusText.rfind("Importing model: ", 0), 0u) << state().statusText;
    ASSERT_TRUE(frameUntil([&] { return state().pendingPlacements.empty(); }));
    EXPECT_EQ(state().statusText.rfind("Model not imported: broken.obj: ", 0), 0u) << state().statusText;
    EXPECT_TRUE(state().scene.entities().empty());
    EXPECT_FALSE(state().undoHistory.canUndo());

    EXPECT_EQ(insertAssetIntoWorld(state(), assetIndex("rock.obj"), {1.0f, 2.0f, 3.0f}), 0u);
    EXPECT_TRUE(state().scene.entities().empty());
    ASSERT_TRUE(frameUntil([&] { return !state().scene.entities().empty(); }));
    const Entity& rock = state().scene.entities()[0];
    EXPECT_EQ(rock.mesh->path, "assets/models/rock.obj");
    EXPECT_EQ(rock.transform.position, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(state().selectedEntityId, rock.id);
    ASSERT_EQ(state().undoHistory.undoLabels.size(), 1u);
    EXPECT_EQ(state().undoHistory.undoLabels.back(), "Vložit mesh");
    state().undoHistory.undo();
    EXPECT_TRUE(state().scene.entities().empty());
}

// A worker that ends while placement asks after it is collected, not taken
// for a failure: the hook lets the worker end just as the cache is asked
// whether it still runs, whichever question that is.
TEST_F(AssetPlacementTest, AWorkerEndingWhilePlacementAsksIsNotAFailure) {
    writeFile(editor.root() / "assets" / "models" / "rock.obj", triangleObj());
    AssetDatabase::scan(state().assets, state().assetRoot);
    state().gpuCache.importInBackground = true;
    ImportWorkers& workers = state().gpuCache.imports;
    bool armed = true;
    workers.beforePendingLooks = [&](ImportJobKind kind, const std::string& path) {
        if (!armed) return;
        armed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (workers.pending(kind, path) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const std::uint64_t id = insertAssetIntoWorld(state(), assetIndex("rock.obj"), {});
    workers.beforePendingLooks = nullptr;
    EXPECT_FALSE(armed);
    ASSERT_NE(id, 0u) << state().statusText;
    EXPECT_EQ(state().scene.findEntity(id)->mesh->path, "assets/models/rock.obj");
    EXPECT_EQ(state().undoHistory.undoLabels.size(), 1u);
}

// A model asked for again while it imports, unchanged, is neither copied nor
// imported again: a client that asks once more does not start it over. A
// changed one is, beside the earlier copy.
TEST_F(AssetPlacementTest, ModelAskedForAgainWhileItImportsGoesOn) {
    const fs::path hang = editor.root() / "hang.sh";
    writeFile(hang, "#!/bin/sh\nexec sleep 600\n");
    fs::permissions(hang, fs::perms::owner_all);
    state().gpuCache.importInBackground = true;
    state().gpuCache.imports.settings.program = hang;
    const fs::path copy = editor.root() / "assets" / "imported" / "tri.obj";
    const auto inode = [&] {
        struct stat info {};
        return ::stat(copy.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
    };
    // The frame puts the copy in place once its job is done.
    const auto copyInPlace = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (state().importCopies.contains(copy.string()) && std::chrono::steady_clock::now() < deadline) {
            EXPECT_FALSE(finishFileImport(state(), copy.string()).has_value());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return inode();
    };
    const fs::path source = outside("tri.obj", triangleObj());
    EXPECT_EQ(importFile(state(), source).importing, copy.string());
    const ino_t first = copyInPlace();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(importFile(state(), source).importing, copy.string());
    EXPECT_FALSE(state().importCopies.contains(copy.string())) << "copied again";
    EXPECT_EQ(inode(), first) << "copied and imported again";
    EXPECT_TRUE(state().gpuCache.meshImportPending(copy.string()));

    outside("tri.obj", triangleObj(8.0f));
    EXPECT_EQ(importFile(state(), source).importing, copy.string());
    EXPECT_EQ(copyInPlace(), first) << "the earlier copy was written over";
    EXPECT_EQ(readFile(copy.parent_path() / "tri-2" / "tri.obj"), triangleObj(8.0f))
        << "a changed model was not copied again";
}

TEST_F(AssetPlacementTest, InsertingAssetsOfEachKind) {
    writeFile(editor.root() / "assets" / "models" / "rock.obj", triangleObj());
    writeFile(editor.root() / "assets" / "textures" / "grass.tga", tinyTga());
    writeFile(editor.root() / "assets" / "audio" / "chime.wav", "RIFF");
    AssetDatabase::scan(state().assets, state().assetRoot);

    EXPECT_EQ(insertAssetIntoWorld(state(), -1, {}), 0u);
    EXPECT_EQ(insertAssetIntoWorld(state(), static_cast<std::int32_t>(state().assets.size()), {}), 0u);

    // A texture with nothing selected is refused without an undo step.
    EXPECT_EQ(insertAssetIntoWorld(state(), assetIndex("grass.tga"), {}), 0u);
    EXPECT_EQ(state().statusText, "Tento typ assetu nelze přímo vložit do 3D světa");
    EXPECT_TRUE(state().undoHistory.undoLabels.empty());

    const std::uint64_t rock = insertAssetIntoWorld(state(), assetIndex("rock.obj"), {1.0f, 2.0f, 3.0f});
    ASSERT_NE(rock, 0u);
    EXPECT_EQ(state().statusText, "Mesh vložen do světa GPU#1 | 1 tris");
    EXPECT_EQ(state().scene.findEntity(rock)->transform.position, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(state().scene.findEntity(rock)->mesh->path, "assets/models/rock.obj");
    EXPECT_EQ(editor.backend().uploadedMeshes.size(), 1u);

    state().scene.findEntity(rock)->material->textures[1] = "keep.png";
    EXPECT_EQ(insertAssetIntoWorld(state(), assetIndex("grass.tga"), {9.0f, 9.0f, 9.0f}), rock);
    const Entity& textured = *state().scene.findEntity(rock);
    EXPECT_EQ(textured.material->textures[0], "assets/textures/grass.tga");
    EXPECT_EQ(textured.material->textures[1], "keep.png");
    EXPECT_EQ(textured.transform.position, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(editor.backend().uploadedTextures.size(), 1u);

    const std::uint64_t chime = insertAssetIntoWorld(state(), assetIndex("chime.wav"), {0.0f, 1.0f, 0.0f});
    ASSERT_NE(chime, 0u);
    EXPECT_EQ(state().scene.findEntity(chime)->audioSource->clip, "assets/audio/chime.wav");
    EXPECT_EQ(state().statusText, "3D Audio Source vložen do světa");
    EXPECT_EQ(state().undoHistory.undoLabels.size(), 3u);
}

// What a scene's entities and sky name, loaded the way the editor loads them
// (GPU caches, the sound clip cache): how many of each loaded, and the paths
// that did not.
struct SceneAssets {
    int meshes = 0;
    int textures = 0;
    int sounds = 0;
    std::vector<std::string> missing;
};

SceneAssets loadSceneAssets(EditorState& state) {
    SceneAssets out;
    const auto count = [&](bool loaded, int& counter, const std::string& path) {
        if (loaded) ++counter;
        else out.missing.push_back(path);
    };
    for (const Entity& e : state.scene.entities()) {
        if (e.mesh) count(state.gpuCache.gpuMeshForPath(e.mesh->path) != 0, out.meshes, e.mesh->path);
        if (e.material && !e.material->textures[0].empty()) {
            const std::string& texture = e.material->textures[0];
            count(state.gpuCache.gpuTextureForPath(texture) != 0, out.textures, texture);
        }
        if (e.audioSource) count(loadAudioClipCached(state, e.audioSource->clip) != 0, out.sounds, e.audioSource->clip);
    }
    if (!state.scene.world.sunMesh.empty()) {
        count(state.gpuCache.gpuMeshForPath(state.scene.world.sunMesh) != 0, out.meshes, state.scene.world.sunMesh);
    }
    return out;
}

// Assets placed in every way the editor offers, saved, and the engine root
// copied to another folder (the first one then gone): the scene opened from
// the copy finds every asset, because assets below the root are stored
// relative to it.
TEST(PlacedAssetsInACopiedRoot, EveryAssetLoadsFromTheCopy) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EditorHarness first([](const fs::path& root) {
        writeFile(root / "assets" / "models" / "rock.obj", triangleObj());
        writeFile(root / "assets" / "textures" / "grass.tga", tinyTga());
        fs::create_directories(root / "assets" / "audio");
        fs::copy_file(fs::path(sourceDir()) / "tests" / "engine" / "audio" / "fixtures" / "tone_16_2ch_48000.wav",
                      root / "assets" / "audio" / "chime.wav");
        writeFile(root / "outside" / "crate.obj", triangleObj(2.0f));
    });
    EditorState& made = first.state();
    made.scene = Scene("Placed");
    const auto index = [&](const std::string& fileName) {
        for (std::size_t i = 0; i < made.assets.size(); ++i)
            if (made.assets[i].path.filename() == fileName) return static_cast<std::int32_t>(i);
        return -1;
    };
    const std::uint64_t rock = insertAssetIntoWorld(made, index("rock.obj"), {1.0f, 0.0f, 0.0f});
    ASSERT_NE(rock, 0u);
    ASSERT_EQ(insertAssetIntoWorld(made, index("grass.tga"), {}), rock);
    ASSERT_NE(insertAssetIntoWorld(made, index("chime.wav"), {0.0f, 1.0f, 0.0f}), 0u);
    useAssetAsSkyModel(made, index("rock.obj"), SkyModelSlot::Sun);
    runMcpOperation(made, "import_model", {{"path", (first.root() / "outside" / "crate.obj").string()}});
    saveEntityAsPrefab(made, *made.scene.findEntity(rock));
    ASSERT_NE(insertAssetIntoWorld(made, index("rock.fwprefab"), {5.0f, 0.0f, 0.0f}), 0u) << made.statusText;
    const fs::path scene = first.root() / "scenes" / "placed.fwscene";
    saveSceneAs(made, scene);
    const std::string text = readFile(scene);
    EXPECT_EQ(text.find(first.root().string()), std::string::npos) << text;

    EditorHarness second([&](const fs::path& root) {
        fs::copy(first.root() / "assets", root / "assets", fs::copy_options::recursive);
        fs::copy(first.root() / "scenes", root / "scenes", fs::copy_options::recursive);
    });
    fs::remove_all(first.root() / "assets");
    fs::remove_all(first.root() / "outside");
    EditorState& moved = second.state();
    moved.audioReady = moved.audio.init();
    ASSERT_TRUE(moved.audioReady);
    openScene(moved, second.root() / "scenes" / "placed.fwscene");
    ASSERT_EQ(moved.scene.name(), "Placed") << moved.statusText;
    const SceneAssets loaded = loadSceneAssets(moved);
    EXPECT_TRUE(loaded.missing.empty()) << testing::PrintToString(loaded.missing);
    // The rock, the imported crate, the placed prefab and the sun.
    EXPECT_EQ(loaded.meshes, 4);
    // The rock's texture, and the prefab's copy of it.
    EXPECT_EQ(loaded.textures, 2);
    EXPECT_EQ(loaded.sounds, 1);
    // The frame draws the rock and its prefab textured.
    second.frame();
    int textured = 0;
    for (const DrawItem& item : second.lastFrame().drawItems) textured += item.mesh != 0 && item.texture != 0;
    EXPECT_EQ(textured, 2);

    // A scene saved before, naming the same files by their absolute paths, still opens them.
    const fs::path assets = second.root() / "assets";
    writeFile(second.root() / "scenes" / "absolute.fwscene",
              "FWSCENE 7\nname=Absolute\nentity=1|Rock\nmesh=1|" + (assets / "models" / "rock.obj").string() +
                  "|0|1\nmaterial=1|1|1|1|1|0.5|0|0|" + (assets / "textures" / "grass.tga").string() +
                  "|||\nentity=2|Chime\naudiosource=2|" + (assets / "audio" / "chime.wav").string() + "\n");
    openScene(moved, second.root() / "scenes" / "absolute.fwscene");
    ASSERT_EQ(moved.scene.name(), "Absolute") << moved.statusText;
    const SceneAssets absolute = loadSceneAssets(moved);
    EXPECT_TRUE(absolute.missing.empty()) << testing::PrintToString(absolute.missing);
    EXPECT_EQ(absolute.meshes + absolute.textures + absolute.sounds, 3);

    moved.audio.shutdown();
    unsetenv("SDL_AUDIODRIVER");
}

} // namespace
} // namespace halvek::test
