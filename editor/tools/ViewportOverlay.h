// Marks the edit-mode tools draw over the viewport's surface (gizmo handles,
// the weight brush). They go into the viewport window's own draw list, clipped
// to the surface, so panels beside the viewport and floating windows above it
// cover them; and the mouse is the tools' only where such a mark can show.
#pragma once

#include <glm/vec2.hpp>

struct ImDrawList;

namespace halvek {

struct EditorState;

// Called by the viewport panel right after it laid out its surface: keeps the
// current window and the part of the surface its clip rectangle shows.
void rememberViewportSurface(EditorState& state, const glm::vec2& surfaceMin, const glm::vec2& surfaceMax);

// Drawing over the surface for the rest of the frame. Empty (no draw list)
// when the viewport did not draw its surface this frame.
class ViewportOverlay {
public:
    explicit ViewportOverlay(const EditorState& state);
    ~ViewportOverlay();
    ViewportOverlay(const ViewportOverlay&) = delete;
    ViewportOverlay& operator=(const ViewportOverlay&) = delete;

    // The viewport window's draw list with the surface as its clip rectangle.
    ImDrawList* draw() const { return draw_; }
    explicit operator bool() const { return draw_ != nullptr; }
    // Whether the mouse may act on what is drawn here: the surface is
    // hovered (no other window over it) and the point lies on its shown part.
    bool takesMouse(const glm::vec2& mouse) const;

private:
    ImDrawList* draw_ = nullptr;
    bool hovered_ = false;
    glm::vec2 min_{0.0f};
    glm::vec2 max_{0.0f};
};

} // namespace halvek
