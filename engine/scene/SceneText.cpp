// Field splitting, text sanitising and number fields of the scene format.
#include "engine/scene/SceneText.h"

#include "engine/core/NumberParse.h"

namespace halvek {

std::vector<std::string> splitFields(std::string_view text, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            fields.emplace_back(text.substr(start));
            break;
        }
        fields.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

std::string sanitizeSceneText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '|' || c == '\r' || c == '\n') c = ' ';
    return out;
}

std::string replaceLineBreaks(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

float floatFieldOr(const std::vector<std::string>& fields, std::size_t index, float fallback) {
    if (index >= fields.size() || fields[index].empty()) return fallback;
    return num::toFloat(fields[index]);
}

int intFieldOr(const std::vector<std::string>& fields, std::size_t index, int fallback) {
    if (index >= fields.size() || fields[index].empty()) return fallback;
    return num::toInt(fields[index]);
}

} // namespace halvek
