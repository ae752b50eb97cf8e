// JSON string escaping and number text of halvek-cli.
#include "cli/JsonText.h"

#include "engine/core/TerminalText.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

namespace halvek::cli {

std::string jsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    const auto escapeCode = [&](unsigned code) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u%04x", code);
        out += buf;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '"') {
            out += "\\\"";
        } else if (byte == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            escapeCode(byte);
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if (const std::size_t length = utf8SequenceLength(text, i); length == 0) {
            escapeCode(0xFFFD);  // JSON text is UTF-8: a byte that is not becomes U+FFFD
        } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            escapeCode(static_cast<unsigned char>(text[i + 1]));  // a C1 control
            i += 2;
            continue;
        } else {
            out.append(text, i, length);
            i += length;
            continue;
        }
        ++i;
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
