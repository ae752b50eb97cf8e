// Plugin manifests and the registry scan over temporary plugin folders.
#include "engine/plugins/PluginManifest.h"
#include "engine/plugins/PluginRegistry.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace halvek {
namespace {

namespace fs = std::filesystem;

// CR LF endings and blanks around keys and values are trimmed. Blank lines and lines without '='
// are dropped, and '#' after leading blanks starts a comment. A repeated key keeps its last value
// ("id" ends as "last"). Only the first '=' splits, so "license" holds "a=b". An empty value or an
// empty key is still kept, and the last line counts without a trailing newline.
TEST(PluginManifest, ParsesLines) {
    test::TempDir dir;
    test::writeFile(dir / "plugin.halvek",
                    "# comment = ignored\r\n"
                    "  name   =   Upscaler Pack  \r\n"
                    "\n"
                    "   \t\n"
                    "no equals sign\n"
                    "id=first\n"
                    "id=last\n"
                    "Vendor=case matters\n"
                    "license=a=b\n"
                    "empty=\n"
                    "=no key\n"
                    "  #name=still a comment\n"
                    "tail=no newline");
    const PluginManifest m = parsePluginManifest(dir / "plugin.halvek");
    const PluginManifest expected{{"name", "Upscaler Pack"}, {"id", "last"},  {"Vendor", "case matters"},
                                  {"license", "a=b"},        {"empty", ""},   {"", "no key"},
                                  {"tail", "no newline"}};
    EXPECT_EQ(m, expected);
    // Keys are matched case-sensitively, so "vendor" finds nothing and gives the same empty string
    // as an absent key.
    EXPECT_EQ(manifestValue(m, "vendor"), "");
    EXPECT_EQ(manifestValue(m, "license"), "a=b");
    // A manifest file that does not exist gives an empty manifest instead of an exception.
    EXPECT_TRUE(parsePluginManifest(dir / "missing.halvek").empty());
}

// Only the exact lower-case words and the digits 1 and 0 are read. Anything else returns the
// fallback: other case, a leading blank, empty text or "2". For example, "Off" with fallback true
// gives true.
TEST(PluginManifest, ParseBool) {
    const struct {
        const char* text;
        bool fallback;
        bool result;
    } cases[] = {
        {"1", false, true},     {"true", false, true},  {"yes", false, true},  {"on", false, true},
        {"0", true, false},     {"false", true, false}, {"no", true, false},   {"off", true, false},
        {"Off", true, true},    {"TRUE", false, false}, {"Yes", false, false}, {"", true, true},
        {" on", false, false},  {"2", true, true},
    };
    for (const auto& c : cases) EXPECT_EQ(parseBool(c.text, c.fallback), c.result) << c.text;
}

// Type text must match exactly, case included, or it maps to Unknown. An enum value outside the
// table (17) is labelled "Unknown" as well.
TEST(PluginLabels, Tables) {
    const struct {
        const char* text;
        PluginType type;
        const char* label;
    } types[] = {
        {"render_upscaler", PluginType::RenderUpscaler, "Render / Upscaler"},
        {"platform", PluginType::Platform, "Platform"},
        {"tool", PluginType::Tool, "Tool"},
        {"integration", PluginType::Integration, "Integration"},
        {"Render_Upscaler", PluginType::Unknown, "Unknown"},
        {"", PluginType::Unknown, "Unknown"},
    };
    for (const auto& c : types) {
        EXPECT_EQ(pluginTypeFromText(c.text), c.type) << c.text;
        EXPECT_STREQ(pluginTypeLabel(pluginTypeFromText(c.text)), c.label) << c.text;
    }
    EXPECT_STREQ(pluginTypeLabel(static_cast<PluginType>(17)), "Unknown");

    // Unrecognised distribution text, the empty text included, maps to OptionalVendor; there is no
    // separate unknown value.
    const struct {
        const char* text;
        PluginDistribution distribution;
        const char* label;
    } distributions[] = {
        {"first_party_optional", PluginDistribution::FirstPartyOptional, "First-party optional"},
        {"engine_embedded", PluginDistribution::EngineEmbedded, "Embedded"},
        {"", PluginDistribution::OptionalVendor, "Optional vendor plugin"},
        {"Engine_Embedded", PluginDistribution::OptionalVendor, "Optional vendor plugin"},
    };
    for (const auto& c : distributions) {
        EXPECT_EQ(pluginDistributionFromText(c.text), c.distribution) << c.text;
        EXPECT_STREQ(pluginDistributionLabel(pluginDistributionFromText(c.text)), c.label) << c.text;
    }
}

// Each test gets its own temporary directory. "plugins" inside it does not exist until a plugin or
// file is written there.
class PluginScan : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path root = dir / "plugins";
    PluginRegistry registry;

    // The folder may hold a slash, as in "outer/inner", to put a manifest two levels below root.
    void plugin(const std::string& folder, const std::string& manifest) {
        test::writeFile(root / folder / "plugin.halvek", manifest);
    }
    // Ids in the order of the registry's list.
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& p : registry.plugins()) out.push_back(p.id);
        return out;
    }
};

// A root that does not exist, or a root that is a plain file, gives an empty list rather than an
// error.
TEST_F(PluginScan, MissingFolderOrFileRootGivesEmptyList) {
    registry.scan(root);
    EXPECT_TRUE(registry.plugins().empty());
    test::writeFile(root, "a file");
    registry.scan(root);
    EXPECT_TRUE(registry.plugins().empty());
}

// Only plugin.halvek files in immediate subfolders are read. A manifest two levels down, one in
// root itself, a plain file in root, and folders whose id is missing or empty all give no plugin.
TEST_F(PluginScan, ReadsManifestsOfImmediateSubFolders) {
    plugin("fsr", "id = amd.fsr31\n name = FSR 3.1 \nvendor=AMD\nversion=3.1.4\ntype=render_upscaler\n"
                  "distribution=first_party_optional\nlicense=MIT\nentry=bin/fsr.dll\nenabled=off\n");
    // The entry path is taken relative to the plugin folder. fsr's bin/fsr.dll exists, so it is
    // "Ready", while dlss's missing.dll gives "Runtime missing".
    test::writeFile(root / "fsr" / "bin" / "fsr.dll", "dll");
    plugin("dlss", "id=nvidia.dlss\ntype=Render_Upscaler\nentry=missing.dll\nenabled=Off\nunknown=x\n");
    plugin("tool", "id=tool.x\n");
    plugin("noid", "name=No id\n");
    plugin("emptyid", "id=\nname=Empty id\n");
    plugin("outer/inner", "id=too.deep\n");
    test::writeFile(root / "plugin.halvek", "id=top.level\n");
    test::writeFile(root / "file-not-folder", "id=x\n");

    registry.scan(root);
    // The list is sorted by id, not by folder name.
    ASSERT_EQ(ids(), (std::vector<std::string>{"amd.fsr31", "nvidia.dlss", "tool.x"}));

    const PluginInfo& fsr = registry.plugins()[0];
    EXPECT_EQ(fsr.name, "FSR 3.1");
    EXPECT_EQ(fsr.vendor, "AMD");
    EXPECT_EQ(fsr.version, "3.1.4");
    EXPECT_EQ(fsr.type, PluginType::RenderUpscaler);
    EXPECT_EQ(fsr.distribution, PluginDistribution::FirstPartyOptional);
    EXPECT_EQ(fsr.license, "MIT");
    EXPECT_EQ(fsr.folder, root / "fsr");
    EXPECT_EQ(fsr.entry, fs::path("bin/fsr.dll"));
    EXPECT_TRUE(fsr.hasId);
    EXPECT_FALSE(fsr.enabled);
    EXPECT_TRUE(fsr.runtimePresent);
    EXPECT_EQ(fsr.status, "Ready");

    const PluginInfo& dlss = registry.plugins()[1];
    EXPECT_EQ(dlss.type, PluginType::Unknown);
    EXPECT_EQ(dlss.distribution, PluginDistribution::OptionalVendor);
    EXPECT_TRUE(dlss.enabled) << "Off is not a boolean text: the default holds";
    EXPECT_FALSE(dlss.runtimePresent);
    EXPECT_EQ(dlss.status, "Runtime missing");

    const PluginInfo& tool = registry.plugins()[2];
    // With no entry line a plugin counts as present and "Ready". enabled defaults to true and name
    // to empty text.
    EXPECT_TRUE(tool.entry.empty());
    EXPECT_TRUE(tool.runtimePresent);
    EXPECT_EQ(tool.status, "Ready");
    EXPECT_TRUE(tool.enabled);
    EXPECT_EQ(tool.name, "");
}

// Byte order puts "B" (0x42) before "a" (0x61) and "a" before "ab". Both plugins with id "a" are
// kept.
TEST_F(PluginScan, SortsByIdBytewiseAndKeepsDuplicates) {
    plugin("one", "id=b\n");
    plugin("two", "id=a\n");
    plugin("three", "id=B\n");
    plugin("four", "id=a\nname=second a\n");
    plugin("five", "id=ab\n");
    registry.scan(root);
    EXPECT_EQ(ids(), (std::vector<std::string>{"B", "a", "a", "ab", "b"}));
}

// setEnabled changes only the list in memory and returns false for an unknown id. The next scan
// rereads every manifest, so x and y are enabled again and z goes back to its enabled=0.
TEST_F(PluginScan, SetEnabledLastsUntilTheNextScan) {
    plugin("x", "id=x\n");
    plugin("y", "id=y\nenabled=yes\n");
    plugin("z", "id=z\nenabled=0\n");
    registry.scan(root);
    EXPECT_TRUE(registry.setEnabled("x", false));
    EXPECT_TRUE(registry.setEnabled("y", false));
    EXPECT_TRUE(registry.setEnabled("z", true));
    EXPECT_FALSE(registry.setEnabled("missing", true));
    EXPECT_FALSE(registry.plugins()[0].enabled);
    EXPECT_FALSE(registry.plugins()[1].enabled);
    EXPECT_TRUE(registry.plugins()[2].enabled);

    registry.scan(root);
    EXPECT_TRUE(registry.plugins()[0].enabled);
    EXPECT_TRUE(registry.plugins()[1].enabled);
    EXPECT_FALSE(registry.plugins()[2].enabled);
}

// A rescan builds the list anew, so the plugin whose folder was removed is gone.
TEST_F(PluginScan, RescanReplacesTheList) {
    plugin("x", "id=x\n");
    registry.scan(root);
    ASSERT_EQ(ids(), std::vector<std::string>{"x"});
    fs::remove_all(root / "x");
    plugin("y", "id=y\n");
    registry.scan(root);
    EXPECT_EQ(ids(), std::vector<std::string>{"y"});
}

// A user with root rights is not stopped by file modes. A manifest with mode 0 is passed over
// while its neighbour is still read, and an unreadable root gives an empty list. Root's mode is
// set back before the temporary directory goes away.
TEST_F(PluginScan, UnreadableManifestOrFolderIsPassedOver) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file and folder";
    plugin("locked", "id=locked\n");
    plugin("open", "id=open\n");
    ASSERT_EQ(chmod((root / "locked" / "plugin.halvek").c_str(), 0), 0);
    registry.scan(root);
    EXPECT_EQ(ids(), std::vector<std::string>{"open"});

    ASSERT_EQ(chmod(root.c_str(), 0), 0);
    registry.scan(root);
    EXPECT_TRUE(registry.plugins().empty());
    chmod(root.c_str(), 0755);
}

} // namespace
} // namespace halvek
