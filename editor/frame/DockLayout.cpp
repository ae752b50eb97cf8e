// Region layout, region host windows and panel tabs.
#include "editor/frame/DockLayout.h"

#include <exception>
#include <string>

#include <imgui.h>

#include "editor/commands/EditorPrefs.h"
#include "editor/state/EditorState.h"

namespace halvek {

namespace {
// Indexed by EditorPanel, so the rows must keep the enum's order. Panels that name the same region
// (four go to Bottom, two to Right) share its host window and tab bar.
constexpr std::array<EditorPanelInfo, kEditorPanelCount> kPanels{{
    {"Viewport", "panel.viewport", DockRegion::Centre, &EditorState::showViewport},
    {"Hierarchy", "panel.hierarchy", DockRegion::LeftTop, &EditorState::showHierarchy},
    {"Inspector", "panel.inspector", DockRegion::LeftBottom, &EditorState::showInspector},
    {"Assets", "panel.assets", DockRegion::Bottom, &EditorState::showAssets},
    {"Console", "panel.console", DockRegion::Bottom, &EditorState::showConsole},
    {"Output", "panel.output", DockRegion::Bottom, &EditorState::showOutput},
    {"Graphics", "panel.graphics", DockRegion::Right, &EditorState::showGraphics},
    {"World", "panel.world", DockRegion::Right, &EditorState::showWorld},
    {"Plugins", "panel.plugins", DockRegion::Bottom, &EditorState::showPlugins},
}};

// Indexed by DockRegion's value, Centre first. Everything after "##" is only an ImGui id, so the
// host windows show no title of their own.
constexpr std::array<const char*, kDockRegionCount> kHostNames{
    "##HalvekDockCentre", "##HalvekDockLeftTop", "##HalvekDockLeftBottom", "##HalvekDockRight",
    "##HalvekDockBottom"};
} // namespace

std::array<DockRect, kDockRegionCount> dockRegions(const DockRect& work) {
    const float leftWidth = work.width * kDockLeftRatio;
    const float restWidth = work.width - leftWidth;
    const float rightWidth = restWidth * kDockRightRatio;
    const float centreWidth = restWidth - rightWidth;
    const float bottomHeight = work.height * kDockBottomRatio;
    const float leftTopHeight = work.height * kDockLeftTopRatio;

    std::array<DockRect, kDockRegionCount> regions{};
    regions[static_cast<std::size_t>(DockRegion::LeftTop)] = {work.x, work.y, leftWidth, leftTopHeight};
    regions[static_cast<std::size_t>(DockRegion::LeftBottom)] = {work.x, work.y + leftTopHeight, leftWidth,
                                                                  work.height - leftTopHeight};
    regions[static_cast<std::size_t>(DockRegion::Right)] = {work.x + leftWidth + centreWidth, work.y, rightWidth,
                                                             work.height};
    regions[static_cast<std::size_t>(DockRegion::Centre)] = {work.x + leftWidth, work.y, centreWidth,
                                                              work.height - bottomHeight};
    regions[static_cast<std::size_t>(DockRegion::Bottom)] = {work.x + leftWidth, work.y + work.height - bottomHeight,
                                                              centreWidth, bottomHeight};
    return regions;
}

const EditorPanelInfo& editorPanelInfo(EditorPanel panel) {
    // The cast relies on each EditorPanel value having its row, in order, in kPanels.
    return kPanels[static_cast<std::size_t>(panel)];
}

void updateDockLayout(EditorState& state) {
    if (state.layoutVersion < 3 || state.resetLayoutRequested) {
        // The regions follow fixed ratios, so the default layout is always the
        // one shown; what is kept is the version the preferences record.
        state.layoutVersion = 3;
        state.resetLayoutRequested = false;
        // The flags are set before saving, so this runs, and writes the preferences, once per
        // upgrade or reset.
        saveEditorPrefs(state.prefsPath, state.language, state.layoutVersion);
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Taken again every frame, so the regions follow a resized window.
    state.dockRegions = dockRegions({viewport->WorkPos.x, viewport->WorkPos.y, viewport->WorkSize.x, viewport->WorkSize.y});
}

// The count of exceptions in flight when the scope is made lets the destructor tell whether an
// unwinding began after it was made.
PanelScope::PanelScope(EditorState& state, EditorPanel panel) : uncaught_(std::uncaught_exceptions()) {
    const EditorPanelInfo& info = editorPanelInfo(panel);
    bool& shown = state.*info.shown;
    // A hidden panel opens nothing, so the scope converts to false and its destructor ends
    // nothing.
    if (!shown) return;

    const std::size_t region = static_cast<std::size_t>(info.region);
    const DockRect& rect = state.dockRegions[region];
    ImGui::SetNextWindowPos(ImVec2(rect.x, rect.y), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(rect.width, rect.height), ImGuiCond_Always);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoScrollWithMouse;
    // The scene shows through the centre.
    if (info.region == DockRegion::Centre) flags |= ImGuiWindowFlags_NoBackground;
    // ImGui needs End after every Begin whatever Begin returns, so the host counts as open even
    // when it is collapsed or clipped.
    ImGui::Begin(kHostNames[region], nullptr, flags);
    hostOpen_ = true;

    // The tab bar is closed again before the panel draws, so a panel that
    // throws leaves only windows open (which the frame's guard can recover).
    bool selected = false;
    // Panels of one region call Begin with the same host name in one frame, so ImGui appends them
    // to one window. The same "##Panels" id there gives them one shared tab bar, with one tab
    // each.
    if (ImGui::BeginTabBar("##Panels")) {
        // The text after "###" fixes the tab's id, so a change of language keeps the tab and its
        // selection.
        const std::string title = std::string(state.tr(info.titleKey)) + "###" + info.id;
        selected = ImGui::BeginTabItem(title.c_str(), &shown);
        if (selected) ImGui::EndTabItem();
        ImGui::EndTabBar();
    }
    // An unselected tab leaves content_ false: the scope converts to false and only the host is
    // ended.
    if (!selected) return;

    ImGuiWindowFlags childFlags = ImGuiWindowFlags_None;
    if (info.region == DockRegion::Centre) childFlags |= ImGuiWindowFlags_NoBackground;
    // A size of zero makes the child fill what the host has left under the tab bar.
    ImGui::BeginChild(info.id, ImVec2(0.0f, 0.0f), false, childFlags);
    content_ = true;
}

PanelScope::~PanelScope() {
    // Unwinding: what was opened after this scope may still be open.
    if (std::uncaught_exceptions() > uncaught_) return;
    // Ended in the reverse of their opening order: the child first, then the host it sits in.
    if (content_) ImGui::EndChild();
    if (hostOpen_) ImGui::End();
}

} // namespace halvek
