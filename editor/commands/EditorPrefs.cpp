// Reading and writing the editor preferences file.
#include "editor/commands/EditorPrefs.h"

#include "engine/core/FileReplace.h"
#include "engine/core/NumberParse.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace halvek {

void readEditorPrefs(std::istream& in, EditorPrefs& prefs) {
    static const std::string kLayout = "layout_version=";
    std::string line;
    while (std::getline(in, line)) {
        if (line == "language=en") {
            prefs.language = UiLanguageEnglish;
        } else if (line == "language=de") {
            prefs.language = UiLanguageGerman;
        } else if (line == "language=cs") {
            prefs.language = UiLanguageCzech;
        } else if (line.size() >= kLayout.size() && line.starts_with(kLayout)) {
            try {
                prefs.layoutVersion = num::toInt(line.substr(kLayout.size()));
            } catch (const std::exception&) {
                prefs.layoutVersion = 0;
            }
        }
    }
}

void readEditorPrefsFile(const std::filesystem::path& path, EditorPrefs& prefs) {
    std::ifstream in(path);
    if (in) readEditorPrefs(in, prefs);
}

void saveEditorPrefs(const std::filesystem::path& path, UiLanguage language, std::int32_t layoutVersion) {
    // Replaced through a new file beside it, never written through whatever
    // stands under the name: the executable's folder may be open to others.
    (void)replaceSettingsFile(path, [&](std::ostream& out) {
        out << "language=" << languageCode(language) << '\n' << "layout_version=" << layoutVersion << '\n';
    });
}

} // namespace halvek
