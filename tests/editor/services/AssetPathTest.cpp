// Asset paths a scene stores: relative to the engine root for files below it,
// absolute for any other file, and found again by the resolver.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "editor/services/AssetPath.h"

namespace halvek {
namespace {

struct StoredCase {
    const char* name;
    std::string root;
    std::string file;
    std::string stored;
};

void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class StoredAssetPath : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredAssetPath, StoresAndResolvesBack) {
    const StoredCase& c = GetParam();
    EXPECT_EQ(storedAssetPath(c.root, c.file), c.stored);
    // Whatever is stored names the same file again.
    if (!c.file.empty()) {
        EXPECT_EQ(resolveAssetPath(c.root, c.stored),
                  std::filesystem::absolute(c.file).lexically_normal());
    }
}

const StoredCase storedCases[] = {
    {"BelowTheRoot", "/game", "/game/assets/models/tree.gltf", "assets/models/tree.gltf"},
    {"RootWithTrailingSlash", "/game/", "/game/assets/a.wav", "assets/a.wav"},
    {"DotSegmentsAreNormalised", "/game/./x/..", "/game/assets/./sub/../b.png", "assets/b.png"},
    {"OutsideTheRootStaysAbsolute", "/game", "/home/me/tree.gltf", "/home/me/tree.gltf"},
    {"SiblingWithTheRootAsPrefix", "/game", "/game2/assets/tree.gltf", "/game2/assets/tree.gltf"},
    {"StepsOutOfTheRootAreOutside", "/game", "/game/assets/../../etc/x.obj", "/etc/x.obj"},
    {"TheRootItselfStaysAbsolute", "/game", "/game", "/game"},
    {"WithoutARootStaysAbsolute", "", "/game/assets/a.obj", "/game/assets/a.obj"},
    {"EmptyStaysEmpty", "/game", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Paths, StoredAssetPath, ::testing::ValuesIn(storedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A relative file is taken from the working folder, like a relative root.
TEST(StoredAssetPathFromWorkingFolder, RelativeFilesAndRoots) {
    const std::filesystem::path here = std::filesystem::current_path();
    EXPECT_EQ(storedAssetPath(here, "assets/a.obj"), "assets/a.obj");
    EXPECT_EQ(storedAssetPath(".", here / "assets" / "a.obj"), "assets/a.obj");
    EXPECT_EQ(storedAssetPath(here / "game", "a.obj"), (here / "a.obj").string());
}

} // namespace
} // namespace halvek
