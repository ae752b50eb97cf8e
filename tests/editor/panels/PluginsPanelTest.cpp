// The Plugins panel: listing, enabling, rescanning.
#include "editor/panels/PluginsPanel.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "editor/state/EditorState.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/ItemSearch.h"

namespace halvek {
namespace {

// Creates exeDir/plugins/<folder>/plugin.halvek and writes the manifest text into it. The folder
// chain is created first so writeFile has a parent directory. The tests below rely on
// rescanPlugins picking up this layout.
void writePlugin(const std::filesystem::path& exeDir, const std::string& folder, const std::string& manifest) {
    std::filesystem::create_directories(exeDir / "plugins" / folder);
    test::writeFile(exeDir / "plugins" / folder / "plugin.halvek", manifest);
}

// Each test gets a fresh EditorHarness. frame() draws one frame of drawPluginsPanel and returns
// its text, which test::shows then searches.
class PluginsPanel : public ::testing::Test {
protected:
    EditorState& state() { return editor_.state(); }
    std::string frame() { return editor_.panelFrame(drawPluginsPanel); }
    // Finds the panel's ImGui window by a fragment of its name. Its Name is the ID scope for the
    // item ids passed to pressNextFrame, so call this only after frame() has drawn the panel.
    ImGuiWindow* panelWindow() { return test::findWindowContaining("/Plugins_"); }

    test::EditorHarness editor_;
};

TEST_F(PluginsPanel, ListsPluginsWithHiddenIdsAndTogglesInTheRegistryOnly) {
    const auto exeDir = state().executableDir;
    // Folder "a" names an entry DLL that does not exist, so its row shows MISSING. Folder "b" has
    // no entry line and starts disabled, yet its row shows READY.
    writePlugin(exeDir, "a", "id=vendor.one\nname=Upscaler\nvendor=ACME\nversion=1.0\nentry=missing.dll\n");
    writePlugin(exeDir, "b", "id=vendor.two\nname=Upscaler\nvendor=Other\nversion=2.1\nenabled=false\n");
    // The registry is ordered by id, so vendor.one is index 0 and vendor.two is index 1; the index
    // checks below depend on that order.
    rescanPlugins(state());
    ASSERT_EQ(state().plugins.plugins().size(), 2u);
    const std::string shown = frame();
    EXPECT_TRUE(test::shows(shown, "ACME | 1.0 | MISSING")) << shown;
    EXPECT_TRUE(test::shows(shown, "Other | 2.1 | READY")) << shown;
    // The id appears only as the hidden "##" suffix of the checkbox label, never as visible text.
    EXPECT_FALSE(test::shows(shown, "vendor.one")) << shown;
    // The bridge row is expected even though no manifest was written for it.
    EXPECT_TRUE(test::shows(shown, "Halvek MCP Bridge | first-party optional AI development interface")) << shown;

    // Same name, separate boxes: toggling the second touches only it.
    test::pressNextFrame(test::itemId(panelWindow()->Name, {}, "Upscaler##vendor.two"));
    // A press queued with pressNextFrame is consumed by the next drawn frame, so a frame() call
    // has to follow before the asserts.
    frame();
    // vendor.one keeps its default enabled state. vendor.two began as enabled=false, so its toggle
    // turns it on.
    EXPECT_TRUE(state().plugins.plugins()[0].enabled);
    EXPECT_TRUE(state().plugins.plugins()[1].enabled);
    test::pressNextFrame(test::itemId(panelWindow()->Name, {}, "Upscaler##vendor.one"));
    frame();
    EXPECT_FALSE(state().plugins.plugins()[0].enabled);
    // Nothing is written to the manifest; a rescan brings back its value.
    writePlugin(exeDir, "c", "id=vendor.three\nname=New\n");
    // The rescan button is found by its translated label, so its item id follows state().tr.
    test::pressNextFrame(test::itemId(panelWindow()->Name, {}, state().tr("plugins.rescan")));
    frame();
    // Sorted by id: vendor.one, vendor.three, vendor.two.
    ASSERT_EQ(state().plugins.plugins().size(), 3u);
    // After the rescan, vendor.one is enabled again as its manifest says, and vendor.two is back
    // to its manifest's false. The earlier toggles lived only in the registry.
    EXPECT_TRUE(state().plugins.plugins()[0].enabled);
    EXPECT_EQ(state().plugins.plugins()[1].name, "New");
    EXPECT_FALSE(state().plugins.plugins()[2].enabled);
}

TEST_F(PluginsPanel, FailedRescanKeepsTheListAndSaysWhy) {
    writePlugin(state().executableDir, "a", "id=vendor.one\nname=One\n");
    rescanPlugins(state());
    ASSERT_EQ(state().plugins.plugins().size(), 1u);
    // The injected scanner completes a real scan into the registry it is given and then throws.
    // The test checks that the list still holds one entry and that the status names the failing
    // call.
    rescanPlugins(state(), [](PluginRegistry& registry, const std::filesystem::path& root) {
        registry.scan(root);
        throw std::filesystem::filesystem_error("directory_iterator::operator++", root,
                                                std::make_error_code(std::errc::io_error));
    });
    ASSERT_EQ(state().plugins.plugins().size(), 1u);
    // rfind with position 0 returning 0 is a starts-with check.
    EXPECT_EQ(state().statusText.rfind("Plugin rescan failed: ", 0), 0u) << state().statusText;
    EXPECT_TRUE(test::shows(state().statusText, "directory_iterator::operator++")) << state().statusText;

    // A missing folder is no failure: the list is just empty.
    std::filesystem::remove_all(state().executableDir / "plugins");
    // The status is reset first, so an unchanged "Ready" shows that a rescan of a missing folder
    // writes no message.
    state().statusText = "Ready";
    rescanPlugins(state());
    EXPECT_TRUE(state().plugins.plugins().empty());
    EXPECT_EQ(state().statusText, "Ready");
}

} // namespace
} // namespace halvek
