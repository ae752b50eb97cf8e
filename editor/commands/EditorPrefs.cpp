// Reading and writing the editor preferences file.
#include "editor/commands/EditorPrefs.h"

#include "engine/core/FileReplace.h"
#include "engine/core/NumberParse.h"
#include "platform/files/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace halvek {

// Lines must match exactly: "language=en " with a trailing space, or with a carriage return left
// by getline, is ignored, and an unknown language code leaves the language as it was.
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
                // A value num::toInt rejects sets 0 instead of keeping the earlier one:
                // "layout_version=x" after "layout_version=3" gives 0.
                prefs.layoutVersion = num::toInt(line.substr(kLayout.size()));
            } catch (const std::exception&) {
                prefs.layoutVersion = 0;
            }
        }
    }
}

std::string readEditorPrefsFile(const std::filesystem::path& path, EditorPrefs& prefs) {
    const auto notRead = [&](const std::string& why) {
        return "The preferences " + path.string() + " " + why + "; the defaults are used";
    };
    std::string refusal;
    const RegularFile file = openRegularFile(path, refusal);
    // A refusal from openRegularFile (not a regular file) is reported before errno is looked at.
    // ENOENT, the usual case on a first start, gives an empty text with the defaults kept.
    if (!file.fd.valid()) {
        if (!refusal.empty()) return notRead("are " + refusal);
        return errno == ENOENT ? std::string() : notRead(std::string("cannot be read: ") + std::strerror(errno));
    }
    if (file.size > kMaxEditorPrefsBytes) return notRead("are larger than 64 KiB");
    // The buffer is sized from the size at open and cut to what was read, so a file that shrank in
    // between is read short, never past its end.
    std::string text(static_cast<std::size_t>(file.size), '\0');
    std::size_t got = 0;
    if (!readRegularFile(file, text.data(), got)) return notRead(std::string("cannot be read: ") + std::strerror(errno));
    text.resize(got);
    std::istringstream in(text);
    readEditorPrefs(in, prefs);
    return {};
}

void saveEditorPrefs(const std::filesystem::path& path, UiLanguage language, std::int32_t layoutVersion) {
    // Replaced through a new file beside it, never written through whatever
    // stands under the name: the executable's folder may be open to others.
    (void)replaceSettingsFile(path, [&](std::ostream& out) {
        // Written as the same exact key=value lines readEditorPrefs matches, so a saved file reads
        // back unchanged.
        out << "language=" << languageCode(language) << '\n' << "layout_version=" << layoutVersion << '\n';
    });
}

} // namespace halvek
