// Headless Dear ImGui context and item helpers for the interface tests.
#include "tests/support/HeadlessUi.h"

#include <imgui_internal.h>

namespace halvek::test {

namespace {
constexpr int kEnterKey = 13;
}

HeadlessUi::HeadlessUi(float width, float height) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    // No ini or log file is written, so nothing lands on disk and no window layout carries over
    // from one test to the next.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.KeyMap[ImGuiKey_Enter] = kEnterKey;
    // The log ends in the clipboard; keep it here.
    io.ClipboardUserData = &captured_;
    // The setter appends instead of replacing, so every log flush within one body adds to
    // captured_, which logged clears first.
    io.SetClipboardTextFn = [](void* user, const char* text) { *static_cast<std::string*>(user) += text; };
    io.GetClipboardTextFn = [](void* user) { return static_cast<std::string*>(user)->c_str(); };
    unsigned char* pixels = nullptr;
    int atlasWidth = 0;
    int atlasHeight = 0;
    // Building the font atlas texture data here lets NewFrame run without a renderer; the pixels
    // themselves are never used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &atlasWidth, &atlasHeight);
}

HeadlessUi::~HeadlessUi() {
    ImGui::DestroyContext(context_);
}

std::string HeadlessUi::frame(const std::function<void()>& body) {
    // Makes this context current again, in case another context was made current since the last
    // frame.
    ImGui::SetCurrentContext(context_);
    ImGui::NewFrame();
    std::string text = logged(body);
    ImGui::Render();
    return text;
}

std::string HeadlessUi::logged(const std::function<void()>& body) {
    captured_.clear();
    // Depth 0: tree nodes keep their own open state while logging.
    ImGui::LogToClipboard(0);
    body();
    // Logging may already have stopped during body; LogFinish runs only while it is still on.
    if (ImGui::GetCurrentContext()->LogEnabled) {
        ImGui::LogFinish();
    }
    return captured_;
}

std::string HeadlessUi::frameInWindow(const char* window, const std::function<void()>& body) {
    return frame([&] {
        // The window fills the whole display at the origin, so item positions are the same from
        // frame to frame.
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin(window, nullptr, ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
    });
}

// Rebuilds ImGui's id stack hash: window id, then each scope in order, then the label. For
// example, ("Editor", {"Tree", 3}, "OK") hashes "Tree" over the window id, then the bytes of int
// 3, then "OK". It gives 0 when the window has not been drawn.
ImGuiID itemId(const char* window, std::initializer_list<IdScope> scopes, const char* label) {
    ImGuiWindow* found = ImGui::FindWindowByName(window);
    if (found == nullptr) {
        return 0;
    }
    ImGuiID seed = found->ID;
    for (const IdScope& scope : scopes) {
        if (const char* const* text = std::get_if<const char*>(&scope)) {
            seed = ImHashStr(*text, 0, seed);
        } else {
            const int value = std::get<int>(scope);
            // The int's own bytes are hashed, matching what PushID(int) pushes.
            seed = ImHashData(&value, sizeof(value), seed);
        }
    }
    return ImHashStr(label, 0, seed);
}

void pressNextFrame(ImGuiID id) {
    // As if the keyboard activated it: text fields then start editing.
    ImGui::GetCurrentContext()->NavInputSource = ImGuiInputSource_Keyboard;
    // ActivateItem only queues the request; the item reacts in the next frame.
    ImGui::ActivateItem(id);
}

bool windowShown(const char* window) {
    ImGuiWindow* found = ImGui::FindWindowByName(window);
    // Active is set only for windows drawn in the last frame, so a window hidden since then
    // reports false.
    return found != nullptr && found->Active;
}

void typeText(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
}

void setEnterDown(bool down) {
    // Uses the same index that the constructor mapped to ImGuiKey_Enter.
    ImGui::GetIO().KeysDown[kEnterKey] = down;
}

bool shows(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

} // namespace halvek::test
