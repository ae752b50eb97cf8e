// An editor without a window for tests: the editor state on a temporary engine
// root, a recording fake backend, and a headless UI in which whole editor
// frames run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "editor/state/EditorState.h"
#include "render/api/InputState.h"
#include "render/api/RenderFrame.h"
#include "tests/support/FakeRenderBackend.h"
#include "tests/support/HeadlessUi.h"
#include "tests/support/TempDir.h"

namespace halvek::test {

// UI key indices the harness gives the letters the shortcuts use ('A' -> 65),
// and the indices of the Delete and Escape keys.
int harnessKeyForLabel(char letter);
inline constexpr int kHarnessDeleteKey = 200;
inline constexpr int kHarnessEscapeKey = 201;

class EditorHarness {
public:
    // `prepare` may fill the engine root (scene files, assets) before the state
    // is built; the starter scene is "<root>/samples/Starter.fwscene" and the
    // root holds "assets" and "docs", so it counts as a packaged folder.
    explicit EditorHarness(const std::function<void(const std::filesystem::path& root)>& prepare = {});
    ~EditorHarness();

    const std::filesystem::path& root() const { return dir_.path(); }
    EditorState& state() { return *state_; }
    FakeRenderBackend& backend() { return *backend_; }
    HeadlessUi& ui() { return ui_; }

    // One whole editor frame inside a UI frame; returns the frame's result.
    bool frame(const InputState& input = {});
    // One UI frame in which the dock regions are laid out and only
    // `drawPanel` draws; returns the text its first window showed.
    std::string panelFrame(void (*drawPanel)(EditorState&));
    // Text the first window of the last frame showed (the main menu bar and
    // any menu open in it).
    const std::string& lastText() const { return text_; }
    // Windows still open right after the last editor frame returned (1: only
    // the UI library's own fallback window, so every Begin had its End).
    int windowStackAfterFrame() const { return windowStack_; }
    // The record the last frame filled.
    const RenderFrame& lastFrame() const { return frame_; }

    // Holds or releases a key (UI key index) for the next frames.
    void setKey(int key, bool down);
    void setCtrl(bool down);
    void setShift(bool down);

private:
    TempDir dir_;
    HeadlessUi ui_;
    std::unique_ptr<EditorState> state_;
    FakeRenderBackend* backend_ = nullptr;
    RenderFrame frame_;
    std::string text_;
    int windowStack_ = 0;
};

} // namespace halvek::test
