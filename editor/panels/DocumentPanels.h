// The About, manual, notices and MCP help windows and the Output panel.
#pragma once

#include <filesystem>

#include "editor/services/Localization.h"

namespace halvek {

struct EditorState;

// The documents under the engine root: the manual and the AI development
// guide in the language's folder under "docs", the notices in "docs" itself.
std::filesystem::path manualPath(const std::filesystem::path& engineRoot, UiLanguage language);
std::filesystem::path aiGuidePath(const std::filesystem::path& engineRoot, UiLanguage language);
std::filesystem::path noticesPath(const std::filesystem::path& engineRoot);

void drawDocumentPanels(EditorState& state);

} // namespace halvek
