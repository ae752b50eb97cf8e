// Headless editor frames on a temporary engine root.
#include "tests/support/EditorHarness.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "editor/app/StartUp.h"
#include "editor/frame/DockLayout.h"
#include "editor/frame/EditorFrame.h"

namespace halvek::test {

int harnessKeyForLabel(char letter) {
    return letter >= 'A' && letter <= 'Z' ? static_cast<int>(letter) : -1;
}

EditorHarness::EditorHarness(const std::function<void(const std::filesystem::path& root)>& prepare) {
    std::filesystem::create_directories(dir_.path() / "assets");
    std::filesystem::create_directories(dir_.path() / "docs");
    if (prepare) prepare(dir_.path());
    // Dialogs never open a real window in tests.
    state_ = std::make_unique<EditorState>(NativeFileDialogOptions{"/bin/false", false});
    initEditorState(*state_, EditorArguments{}, dir_.path(), dir_.path() / "developer",
                    dir_.path() / "developer" / "dev.fwscene");
    state_->keyForLabel = harnessKeyForLabel;
    // The harness keeps a raw pointer before ownership moves into the state, so backend_ stays
    // valid only as long as state_ lives; gpuCache gets the same object, so uploads made through
    // the cache are recorded by the same fake.
    auto backend = std::make_unique<FakeRenderBackend>();
    backend_ = backend.get();
    state_->backend = std::move(backend);
    state_->gpuCache.backend = backend_;
    // ImGui::GetIO() works on the current context, so this harness's context must be current
    // before the key map is written.
    ImGui::SetCurrentContext(ui_.context());
    ImGui::GetIO().KeyMap[ImGuiKey_Delete] = kHarnessDeleteKey;
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = kHarnessEscapeKey;
}

EditorHarness::~EditorHarness() = default;

bool EditorHarness::frame(const InputState& input) {
    bool result = true;
    // The record is reset so that lastFrame() holds only what this frame wrote.
    frame_ = RenderFrame{};
    text_ = ui_.frame([&] {
        result = runEditorFrame(*state_, 1.0f / 60.0f, input, frame_);
        // This is read inside the UI frame, right after runEditorFrame returns, so the library's
        // fallback window is still counted: 1 means every window the editor began was ended.
        windowStack_ = ImGui::GetCurrentContext()->CurrentWindowStack.Size;
    });
    return result;
}

// Leaves text_, frame_ and windowStack_ as they were, so lastText() and lastFrame() still describe
// the last whole editor frame.
std::string EditorHarness::panelFrame(void (*drawPanel)(EditorState&)) {
    return ui_.frame([&] {
        updateDockLayout(*state_);
        drawPanel(*state_);
    });
}

void EditorHarness::setKey(int key, bool down) {
    // The context is made current first so the write lands in this harness's UI even when another
    // context is current; the key stays held for every following frame until released.
    ImGui::SetCurrentContext(ui_.context());
    ImGui::GetIO().KeysDown[key] = down;
}

void EditorHarness::setCtrl(bool down) {
    ImGui::SetCurrentContext(ui_.context());
    ImGui::GetIO().KeyCtrl = down;
}

void EditorHarness::setShift(bool down) {
    ImGui::SetCurrentContext(ui_.context());
    ImGui::GetIO().KeyShift = down;
}

} // namespace halvek::test
