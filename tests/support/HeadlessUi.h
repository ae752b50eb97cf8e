// A Dear ImGui context without a window or renderer for the editor and game
// interface tests: frames run on a fixed display size, shown text is read from
// ImGui's log, and buttons are pressed through ImGui's own item activation.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <variant>

#include <imgui.h>
#include <imgui_internal.h>

namespace halvek::test {

class HeadlessUi {
public:
    explicit HeadlessUi(float width = 1600.0f, float height = 900.0f);
    ~HeadlessUi();
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    // One full frame around `body`; returns the text shown by the first
    // window that `body` draws (ImGui ends its log with each window).
    std::string frame(const std::function<void()>& body);
    // One frame that draws `body` inside a plain window named `window`.
    std::string frameInWindow(const char* window, const std::function<void()>& body);

    ImGuiContext* context() const { return context_; }

    // Text shown by `body` (the first window it draws) inside a running frame.
    std::string logged(const std::function<void()>& body);

private:
    ImGuiContext* context_ = nullptr;
    std::string captured_;
};

// One step of an item's id path: a string id (window-less scope such as a
// tree node label) or an integer id pushed with PushID(int).
using IdScope = std::variant<const char*, int>;

// The id of an item labelled `label` inside the window `window` (which must
// have been drawn in an earlier frame), under the given id scopes.
ImGuiID itemId(const char* window, std::initializer_list<IdScope> scopes, const char* label);

// Queues an activation (a press for buttons, checkboxes and tree nodes, the
// start of editing for text fields) for the next frame.
void pressNextFrame(ImGuiID id);

// Whether the window was drawn in the last frame.
bool windowShown(const char* window);

// Types UTF-8 text into the active text field in the next frame.
void typeText(const char* text);
// Holds or releases the Enter key.
void setEnterDown(bool down);

// True when `haystack` contains `needle`.
bool shows(const std::string& haystack, const std::string& needle);

} // namespace halvek::test
