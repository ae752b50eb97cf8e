// The editor preferences file "halvek_editor.ini" beside the executable: the
// interface language and the version of the saved dock layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>

#include "editor/services/Localization.h"

namespace halvek {

struct EditorPrefs {
    UiLanguage language = UiLanguageCzech;
    std::int32_t layoutVersion = 0;
};

// Reads "language=cs|en|de" and "layout_version=<int>" lines over `prefs`
// (later lines win); lines are taken whole, other lines are ignored, and a
// layout value with no digits or out of range gives 0.
void readEditorPrefs(std::istream& in, EditorPrefs& prefs);
// The same from a file; a file that cannot be opened changes nothing.
void readEditorPrefsFile(const std::filesystem::path& path, EditorPrefs& prefs);

// Replaces the file whole through the safe write (a new file beside it,
// renamed over it; another user's link under the name is replaced, never
// written through); a failure is not reported (the next start uses whatever
// it finds).
void saveEditorPrefs(const std::filesystem::path& path, UiLanguage language, std::int32_t layoutVersion);

} // namespace halvek
