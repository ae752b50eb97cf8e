// How halvek-cli shows outside text (scene and entity names, paths, messages,
// GPU names, project values) in its human output: whatever the bytes, nothing
// printed can steer the terminal.
#pragma once

#include <string>
#include <string_view>

namespace halvek::cli {

// The text with its control characters escaped the way jsonEscape shows them:
// tab, line feed and carriage return as \t, \n and \r, the other bytes below
// 0x20 and DEL (0x7F) as \u00XX. C1 controls (U+0080 to U+009F) become
// \u0080 to \u009f, and each byte that is not part of valid UTF-8 becomes
// \xNN; every other character, UTF-8 included, is copied as it is.
std::string terminalText(std::string_view text);

} // namespace halvek::cli
