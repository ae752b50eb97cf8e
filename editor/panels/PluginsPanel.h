// The Plugins panel: the vendor plugins found beside the executable, each
// with an enabled check box, a rescan button, and the embedded components.
#pragma once

#include <filesystem>

#include "engine/plugins/PluginRegistry.h"

namespace halvek {

struct EditorState;

// Fills a registry from a plugins folder (PluginRegistry::scan, which may throw).
using PluginScan = void (*)(PluginRegistry& registry, const std::filesystem::path& root);
void scanPluginFolder(PluginRegistry& registry, const std::filesystem::path& root);

// Rescans "<executable folder>/plugins"; the list is replaced only by a scan
// that succeeded, a failure keeps the old list and goes to the status line.
void rescanPlugins(EditorState& state, PluginScan scan = scanPluginFolder);

void drawPluginsPanel(EditorState& state);

} // namespace halvek
