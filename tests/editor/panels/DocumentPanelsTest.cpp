// The document windows, the About window and the Output panel.
#include "editor/panels/DocumentPanels.h"

#include <gtest/gtest.h>

#include "editor/state/EditorState.h"
#include "tests/support/EditorHarness.h"

namespace halvek {
namespace {

// Fixture drawing all document panels through the harness, with files written under its engine
// root.
class DocumentPanels : public ::testing::Test {
protected:
    EditorState& state() { return editor_.state(); }
    std::string frame() { return editor_.panelFrame(drawDocumentPanels); }
    void write(const std::string& relative, const std::string& text) { test::writeFile(editor_.root() / relative, text); }

    test::EditorHarness editor_;
};

// The manual and AI guide are read from docs/<language>/, while third-party notices come from
// docs/ itself whatever the language.
TEST_F(DocumentPanels, ManualAndGuideFollowTheLanguageNoticesDoNot) {
    std::filesystem::create_directories(editor_.root() / "docs" / "cs");
    std::filesystem::create_directories(editor_.root() / "docs" / "de");
    std::filesystem::create_directories(editor_.root() / "docs" / "en");
    write("docs/cs/USER_MANUAL.md", "Příručka česky");
    write("docs/de/USER_MANUAL.md", "# Handbuch\r\nDeutsch\n");
    write("docs/en/USER_MANUAL.md", "Manual in English");
    write("docs/de/AI_DEVELOPMENT.md", "KI-Leitfaden");
    write("docs/THIRD_PARTY_NOTICES.md", "Notices for everyone");
    // The Output panel is hidden so its text cannot satisfy the `shows` checks below.
    state().showOutput = false;
    state().language = UiLanguageGerman;
    state().showManual = true;
    std::string shown = frame();
    EXPECT_TRUE(test::windowShown("Handbuch"));
    EXPECT_TRUE(test::shows(shown, "Deutsch")) << shown;
    EXPECT_FALSE(test::shows(shown, "Příručka česky")) << shown;

    // Edits show at once.
    write("docs/de/USER_MANUAL.md", "Neu geschrieben");
    // The rewritten file appears in the very next frame, so the text is not kept between frames.
    EXPECT_TRUE(test::shows(frame(), "Neu geschrieben"));

    state().showManual = false;
    state().language = UiLanguageEnglish;
    state().showThirdPartyNotices = true;
    shown = frame();
    EXPECT_TRUE(test::windowShown("Third-Party Notices"));
    EXPECT_TRUE(test::shows(shown, "Notices for everyone")) << shown;

    state().showThirdPartyNotices = false;
    state().language = UiLanguageGerman;
    state().showMcpHelp = true;
    EXPECT_TRUE(test::shows(frame(), "KI-Leitfaden"));
    // Czech maps to the "cs" folder under the given root, giving "/e/docs/cs/USER_MANUAL.md".
    EXPECT_EQ(manualPath("/e", UiLanguageCzech), std::filesystem::path("/e/docs/cs/USER_MANUAL.md"));
}

// A missing file and an empty file both show "Document not found." and leave the status text
// unchanged.
TEST_F(DocumentPanels, MissingOrEmptyDocumentAndClosing) {
    state().showOutput = false;
    // The fixture's default language is Czech, so the guide is looked up in docs/cs.
    state().showMcpHelp = true;  // no docs/cs/AI_DEVELOPMENT.md
    EXPECT_TRUE(test::shows(frame(), "Document not found."));
    std::filesystem::create_directories(editor_.root() / "docs" / "cs");
    write("docs/cs/AI_DEVELOPMENT.md", "");
    EXPECT_TRUE(test::shows(frame(), "Document not found."));
    EXPECT_EQ(state().statusText, "Ready");

    // The window title is the Czech text for "menu.mcp", so the close button id is built from it.
    const char* title = localize(UiLanguageCzech, "menu.mcp");
    test::pressNextFrame(test::itemId(title, {}, "#CLOSE"));
    // The close press clears `showMcpHelp` in this frame; the window is gone only in the following
    // frame.
    frame();
    EXPECT_FALSE(state().showMcpHelp);
    frame();
    EXPECT_FALSE(test::windowShown(title));
}

// The Output panel shows the status text, the harness renderer and GPU names, and the mode, which
// switches while `playing` is set.
TEST_F(DocumentPanels, OutputShowsStatusRendererAndMode) {
    state().statusText = "Scéna uložena";
    std::string shown = frame();
    EXPECT_TRUE(test::shows(shown, "Scéna uložena")) << shown;
    EXPECT_TRUE(test::shows(shown, "Renderer: Fake | GPU: Fake GPU")) << shown;
    EXPECT_TRUE(test::shows(shown, "Mode: EDIT")) << shown;
    state().playing = true;
    shown = frame();
    state().playing = false;
    EXPECT_TRUE(test::shows(shown, "Mode: PLAY / PLAYER PREVIEW")) << shown;
}

// The About window's title is localized in Czech, while its body lines checked here are fixed
// text.
TEST_F(DocumentPanels, AboutWindow) {
    state().showOutput = false;
    state().showAbout = true;
    const std::string shown = frame();
    EXPECT_TRUE(test::windowShown(localize(UiLanguageCzech, "panel.about")));
    EXPECT_TRUE(test::shows(shown, "HALVEK ENGINE")) << shown;
    EXPECT_TRUE(test::shows(shown, "Verze: 0.2.0")) << shown;
    EXPECT_TRUE(test::shows(shown, "MCP: Halvek first-party AI development bridge")) << shown;
}

} // namespace
} // namespace halvek
