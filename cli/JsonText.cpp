// JSON string escaping and number text of halvek-cli.
#include "cli/JsonText.h"

#include <cmath>
#include <cstdio>

namespace halvek::cli {

std::string jsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string formatNumber(float value) {
    // The program never changes its locale, so printf works in the "C" locale.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(value));
    return buf;
}

std::string formatJsonNumber(float value) {
    return std::isfinite(value) ? formatNumber(value) : std::string("null");
}

} // namespace halvek::cli
