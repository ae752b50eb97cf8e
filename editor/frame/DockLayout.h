// The editor's dock layout: the main window's work area cut into five regions
// (left top, left bottom, centre, right, bottom) by fixed ratios, and the nine
// dockable panels placed in them. Each region is one host window with a tab
// bar; a panel draws inside its tab through `PanelScope`.
#pragma once

#include <array>
#include <cstddef>

#include "editor/state/DockRect.h"

namespace halvek {

struct EditorState;

enum class DockRegion { Centre, LeftTop, LeftBottom, Right, Bottom };

// Share of the work area's width taken by the left column, of the rest by the
// right column, of the centre's height by the bottom row, and of the left
// column's height by its top part.
inline constexpr float kDockLeftRatio = 0.19f;
inline constexpr float kDockRightRatio = 0.23f;
inline constexpr float kDockBottomRatio = 0.27f;
inline constexpr float kDockLeftTopRatio = 0.36f;

// The region rectangles of a work area, indexed by DockRegion.
std::array<DockRect, kDockRegionCount> dockRegions(const DockRect& workArea);

// The nine dockable panels, in the order of the Window menu.
enum class EditorPanel { Viewport, Hierarchy, Inspector, Assets, Console, Output, Graphics, World, Plugins };
inline constexpr std::size_t kEditorPanelCount = 9;

struct EditorPanelInfo {
    const char* id;        // fixed id behind "###" in the title
    const char* titleKey;  // localisation key of the title
    DockRegion region;
    bool EditorState::*shown;
};

const EditorPanelInfo& editorPanelInfo(EditorPanel panel);

// Step 6 of the frame: the default layout when the preferences predate it or a
// reset was asked for (stores layout version 3), and the region rectangles of
// this frame taken from the main viewport's work area.
void updateDockLayout(EditorState& state);

// One panel's place in its region for one frame: opens the region's host
// window and tab bar, adds the panel's tab (its close box clears the panel's
// show flag) and, while the tab is the selected one, a child area with the
// panel's own id scope. Converts to true when the panel's content should be
// drawn; closes whatever it opened when it goes out of scope, except while an
// exception unwinds it: the frame's guard then recovers the UI stacks whole.
class PanelScope {
public:
    PanelScope(EditorState& state, EditorPanel panel);
    ~PanelScope();
    PanelScope(const PanelScope&) = delete;
    PanelScope& operator=(const PanelScope&) = delete;

    explicit operator bool() const { return content_; }

private:
    bool hostOpen_ = false;
    bool content_ = false;
    int uncaught_ = 0;
};

} // namespace halvek
