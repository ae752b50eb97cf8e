// Asset folder scan: kinds by extension, recursion, sizes, order and errors.
#include "engine/assets/AssetDatabase.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace halvek {
namespace {

namespace fs = std::filesystem;

// Only the last extension counts, and letter case does not: "archive.tar.obj" is a mesh but
// "x.png.bak" is not. A name that is nothing but an extension (".png", ".gitignore") is Unknown,
// as are a bare "png" and a trailing dot. A folder named like an asset ("dir.obj/file") does not
// lend its extension to the file inside it.
TEST(AssetKind, FromExtension) {
    const struct {
        const char* path;
        AssetKind kind;
    } cases[] = {
        {"a.gltf", AssetKind::Mesh},          {"a.GLB", AssetKind::Mesh},          {"Tree.FBX", AssetKind::Mesh},
        {"archive.tar.obj", AssetKind::Mesh}, {"x.png", AssetKind::Texture},       {"x.Jpg", AssetKind::Texture},
        {"x.jpeg", AssetKind::Texture},       {"x.tga", AssetKind::Texture},       {"x.bmp", AssetKind::Texture},
        {"x.hdr", AssetKind::Texture},        {"x.dds", AssetKind::Texture},       {"s.wav", AssetKind::Audio},
        {"s.ogg", AssetKind::Audio},          {"s.flac", AssetKind::Audio},        {"m.fwmat", AssetKind::Material},
        {"w.fwscene", AssetKind::Scene},      {"p.fwprefab", AssetKind::Prefab},   {"v.vert", AssetKind::Shader},
        {"f.frag", AssetKind::Shader},        {"c.spv", AssetKind::Shader},        {"notes.txt", AssetKind::Unknown},
        {".png", AssetKind::Unknown},         {"dir/.gitignore", AssetKind::Unknown}, {"png", AssetKind::Unknown},
        {"x.png.bak", AssetKind::Unknown},    {"..", AssetKind::Unknown},          {"x.", AssetKind::Unknown},
        {"dir.obj/file", AssetKind::Unknown}, {"a/b/c.Spv", AssetKind::Shader},
    };
    for (const auto& c : cases) EXPECT_EQ(assetKindFromExtension(c.path), c.kind) << c.path;
}

// Values past the last kind, 9 and the all-ones 32-bit value, fall back to "Unknown" instead of
// indexing past a name table.
TEST(AssetKind, Names) {
    const struct {
        std::uint32_t value;
        const char* name;
    } cases[] = {{0, "Unknown"}, {1, "Mesh"},  {2, "Texture"}, {3, "Audio"},  {4, "Material"},
                 {5, "Scene"},   {6, "Prefab"}, {7, "Shader"},  {9, "Unknown"}, {0xffffffffu, "Unknown"}};
    for (const auto& c : cases) EXPECT_STREQ(assetKindName(static_cast<AssetKind>(c.value)), c.name) << c.value;
}

// Bytes compare as unsigned with no case folding, so 'R' sorts before 'g', a byte above 0x7f sorts
// after 'z', a path sorts before any longer path it prefixes, and equal paths are not less.
TEST(AssetKind, PathOrderIsBytewise) {
    const struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"Rock.glb", "grass.glb", true}, {"grass.glb", "Rock.glb", false}, {"a/b", "a/b/c", true},
        {"a/b/c", "a/b", false},         {"a", "a", false},                {"z", "\xc3\xa9", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareAssetPaths(AssetEntry{c.a, AssetKind::Mesh, 0}, AssetEntry{c.b, AssetKind::Mesh, 0}), c.less)
            << c.a << " < " << c.b;
    }
}

// The list starts with a stale entry, so each test also shows that scan replaces the list rather
// than appending to it.
class AssetScan : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path root = dir / "assets";
    std::vector<AssetEntry> list{AssetEntry{"stale.obj", AssetKind::Mesh, 1}};
};

// A root that does not exist is not an error; the stale entry is still cleared.
TEST_F(AssetScan, MissingFolderGivesEmptyList) {
    AssetDatabase::scan(list, root);
    EXPECT_TRUE(list.empty());
}

// Whole paths sort bytewise, so "Rock.glb" and "Tree.FBX" come before "archive.tar.obj", and
// "tree.fbx" comes last, after the nested "textures" file. The text file and the extension-only
// ".png" are dropped, and sizes are byte counts, including 0 for an empty file.
TEST_F(AssetScan, ListsKnownKindsAtAnyDepthSortedByPath) {
    test::writeFile(root / "Tree.FBX", "fbx!");
    test::writeFile(root / "tree.fbx", "fb");
    test::writeFile(root / "notes.txt", "text");
    test::writeFile(root / ".png", "hidden");
    test::writeFile(root / "archive.tar.obj", "o");
    test::writeFile(root / "textures" / "deep" / "deeper" / "grass.png", std::string(1234, 'p'));
    test::writeFile(root / "Rock.glb", "");
    test::writeFile(root / "scenes" / "dev.fwscene", "scene");
    fs::create_directories(root / "folder.obj"); // a folder is never an asset

    AssetDatabase::scan(list, root);
    const struct {
        fs::path path;
        AssetKind kind;
        std::uint64_t size;
    } expected[] = {
        {root / "Rock.glb", AssetKind::Mesh, 0},
        {root / "Tree.FBX", AssetKind::Mesh, 4},
        {root / "archive.tar.obj", AssetKind::Mesh, 1},
        {root / "scenes" / "dev.fwscene", AssetKind::Scene, 5},
        {root / "textures" / "deep" / "deeper" / "grass.png", AssetKind::Texture, 1234},
        {root / "tree.fbx", AssetKind::Mesh, 2},
    };
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].path, expected[i].path) << i;
        EXPECT_EQ(list[i].kind, expected[i].kind) << i;
        EXPECT_EQ(list[i].sizeBytes, expected[i].size) << i;
    }
}

// The folder link is not descended into, so "far.obj" never appears. The file link is listed under
// its own name with its target's size (4, for "near"). The dangling link is dropped without an
// error.
TEST_F(AssetScan, LinksToFilesCountLinksToFoldersAreNotFollowed) {
    test::writeFile(dir / "outside" / "far.obj", "far");
    test::writeFile(root / "near.obj", "near");
    fs::create_directory_symlink(dir / "outside", root / "linked");
    fs::create_symlink(root / "near.obj", root / "alias.obj");
    fs::create_symlink(root / "gone.obj", root / "dangling.obj");

    AssetDatabase::scan(list, root);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, root / "alias.obj");
    EXPECT_EQ(list[0].sizeBytes, 4u);
    EXPECT_EQ(list[1].path, root / "near.obj");
}

// A root that is a file makes the iterator's constructor throw, and the error names the root as
// path1.
TEST_F(AssetScan, RootThatIsAFileRaisesIteratorError) {
    test::writeFile(root, "not a folder");
    try {
        AssetDatabase::scan(list, root);
        FAIL() << "no error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("recursive_directory_iterator::recursive_directory_iterator"),
                  std::string::npos)
            << e.what();
        EXPECT_EQ(e.path1(), root);
    }
    // The stale entry is gone even though the scan threw, so the list is cleared before iteration
    // starts.
    EXPECT_TRUE(list.empty());
}

// A folder with mode 0 cannot be opened while stepping into it, so the error comes from operator++
// and not from the constructor.
TEST_F(AssetScan, UnreadableSubFolderRaisesIncrementError) {
    if (geteuid() == 0) GTEST_SKIP() << "root opens every folder";
    test::writeFile(root / "a.obj", "a");
    test::writeFile(root / "locked" / "b.obj", "b");
    ASSERT_EQ(chmod((root / "locked").c_str(), 0), 0);
    try {
        AssetDatabase::scan(list, root);
        // ADD_FAILURE rather than FAIL, so the test keeps going and the permission restore below
        // still runs.
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("recursive_directory_iterator::operator++"), std::string::npos)
            << e.what();
    }
    // Gives the folder its permissions back so it can be listed and deleted again.
    chmod((root / "locked").c_str(), 0755);
}

} // namespace
} // namespace halvek
