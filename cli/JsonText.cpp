// JSON string escaping and number text of halvek-cli.
#include "cli/JsonText.h"

#include "engine/core/TerminalText.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

namespace halvek::cli {

// JSON text is UTF-8: a byte that is not becomes U+FFFD.
std::string jsonEscape(const std::string& text) {
    return escapedText(text, TextEscapes{.quotes = true, .invalidAsReplacement = true});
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
