// The editor preferences file "halvek_editor.ini" beside the executable: the
// interface language and the version of the saved dock layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>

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
// Larger preferences files are not read: the editor's own holds two short lines.
inline constexpr std::size_t kMaxEditorPrefsBytes = 64 * 1024;

// The same from a file, read as asset files are: a regular file, opened
// without blocking, read no further than the size it had when opened. A
// missing file changes nothing and gives an empty text; one that is no
// regular file (a FIFO, a device), is larger than kMaxEditorPrefsBytes or
// cannot be read changes nothing either and gives a line saying so.
std::string readEditorPrefsFile(const std::filesystem::path& path, EditorPrefs& prefs);

// Replaces the file whole through the safe write (a new file beside it,
// renamed over it; another user's link under the name is replaced, never
// written through); a failure is not reported (the next start uses whatever
// it finds). When the name is a link to a device, a FIFO or a socket
// nothing is written.
void saveEditorPrefs(const std::filesystem::path& path, UiLanguage language, std::int32_t layoutVersion);

} // namespace halvek
