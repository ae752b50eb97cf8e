// Byte-wise text helpers of the AI runtime: ASCII-only lower-casing (Czech
// letters with diacritics are never folded), substring tests and the search for
// slash commands in an answer.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace halvek::ai {

// A copy with the bytes A to Z lowered; every other byte, UTF-8 included, stays.
std::string toLowerAscii(std::string text);

// True at the first needle found in the text as a byte substring; an empty
// needle always occurs.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles);

// Every "/name" in the text, left to right, where name is the longest run of
// ASCII letters, digits, ':', '_' and '-' (at least one byte); slash included.
std::vector<std::string> findSlashCommands(const std::string& text);

// Every number of the form -?[0-9]+([.,][0-9]+)? in the text, left to right,
// never overlapping, exactly as written.
std::vector<std::string> findNumberTexts(std::string_view text);

} // namespace halvek::ai
