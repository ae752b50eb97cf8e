// How outside text (scene and entity names, paths, messages, GPU names,
// project values) is shown on a terminal, by halvek-cli's human output and by
// the messages the engine writes to standard error: whatever the bytes,
// nothing printed can steer the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvek {

// The length of the valid UTF-8 sequence of two or more bytes that starts at
// `at` (no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// The text with its control characters escaped the way halvek-cli's JSON shows them:
// tab, line feed and carriage return as \t, \n and \r, the other bytes below
// 0x20 and DEL (0x7F) as \u00XX. C1 controls (U+0080 to U+009F) become
// \u0080 to \u009f, and each byte that is not part of valid UTF-8 becomes
// \xNN; every other character, UTF-8 included, is copied as it is.
std::string terminalText(std::string_view text);

// What escapedText escapes beyond the terminal's rules.
struct TextEscapes {
    bool quotes = false;                // '"' and '\\' as \" and \\ (a JSON string's body)
    bool invalidAsReplacement = false;  // a byte outside UTF-8 as \ufffd instead of \xNN
};

// The text escaped as terminalText escapes it, with `escapes` on top.
std::string escapedText(std::string_view text, const TextEscapes& escapes);

} // namespace halvek
