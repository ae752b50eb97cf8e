// The Plugins panel: the vendor plugins found beside the executable.
#include "editor/panels/PluginsPanel.h"

#include <exception>
#include <string>
#include <utility>

#include <imgui.h>

#include "editor/frame/DockLayout.h"
#include "editor/panels/SectionHeading.h"
#include "editor/state/EditorState.h"

namespace halvek {

void scanPluginFolder(PluginRegistry& registry, const std::filesystem::path& root) { registry.scan(root); }

// The scan fills a fresh registry, so a throw leaves state.plugins as it was; only the move at the
// end replaces the list.
void rescanPlugins(EditorState& state, PluginScan scan) {
    try {
        PluginRegistry scanned;
        scan(scanned, state.executableDir / "plugins");
        state.plugins = std::move(scanned);
    } catch (const std::exception& e) {
        // Only std::exception and types derived from it are caught here; the message goes to the
        // status line with a fixed prefix.
        state.statusText = std::string("Plugin rescan failed: ") + e.what();
    }
}

void drawPluginsPanel(EditorState& state) {
    PanelScope panel(state, EditorPanel::Plugins);
    if (!panel) return;
    // The rescan runs before the list below is walked, so a pressed button shows the new list in
    // the same frame.
    if (ImGui::Button(state.tr("plugins.rescan"))) rescanPlugins(state);

    sectionHeading(state.tr("plugins.vendor"));
    // Toggles are collected and applied after the loop: the list is not
    // changed while it is walked.
    std::string toggledId;
    bool toggledValue = false;
    for (const PluginInfo& plugin : state.plugins.plugins()) {
        bool enabled = plugin.enabled;
        // Only the name shows; the id after "##" keeps the check box ids apart when two plugins
        // share a name.
        const std::string label = plugin.name + "##" + plugin.id;
        if (ImGui::Checkbox(label.c_str(), &enabled)) {
            toggledId = plugin.id;
            toggledValue = enabled;
        }
        ImGui::SameLine();
        ImGui::TextDisabled("%s | %s | %s", plugin.vendor.c_str(), plugin.version.c_str(),
                            plugin.runtimePresent ? "READY" : "MISSING");
        // The tooltip belongs to the grey vendor/version text, the last item drawn, not to the
        // check box.
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s\n%s\n%s", pluginTypeLabel(plugin.type),
                              pluginDistributionLabel(plugin.distribution), plugin.license.c_str());
        }
    }
    if (!toggledId.empty()) state.plugins.setEnabled(toggledId, toggledValue);

    sectionHeading(state.tr("plugins.embedded"));
    // Fixed lines, not read from the registry, so they show whether or not any plugin was found.
    ImGui::TextUnformatted("ACE-Step / KOTU  | modified local 4-step runtime | embedded");
    ImGui::TextDisabled("Distributed with Halvek Engine under upstream license/notices; not a vendor plugin.");
    ImGui::TextUnformatted("Qwen local AI runtime | embedded engine component");
    ImGui::TextUnformatted("Halvek MCP Bridge | first-party optional AI development interface");
}

} // namespace halvek
