// How deeply JSON text nests, found by scanning its bytes without parsing
// them: a recursive parser, and every recursive copy or comparison of what it
// built, needs stack in proportion to the nesting, so text nested too deeply
// is turned away before any of them runs. halvek-mcp and the editor's bridge
// share the one limit.
#pragma once

#include <cstddef>
#include <string_view>

namespace halvek {

// Most arrays and objects open at once in any JSON the programs read.
inline constexpr std::size_t kMaxJsonNesting = 256;

// True when the first JSON value of `text` opens more than `limit` arrays or
// objects at once. Brackets inside strings do not count; the scan stops where
// the first value ends and keeps no more state than a counter. Malformed text
// is left to the parser.
bool jsonNestingExceeds(std::string_view text, std::size_t limit = kMaxJsonNesting);

} // namespace halvek
