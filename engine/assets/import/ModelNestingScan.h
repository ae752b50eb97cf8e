// Measures how deep a model file's text nests without parsing it, so that a
// file nested deeper than the recursive parsers can take is refused first.
// Both scans are linear in the text and allocate nothing.
#pragma once

#include <cstddef>
#include <string_view>

namespace halvek {

// True when no object or array of the JSON text lies more than maxDepth levels
// deep (brackets inside strings do not count).
bool jsonNestingWithin(std::string_view text, std::size_t maxDepth);

// True when no { } scope of the ASCII FBX text lies more than maxDepth levels
// deep (braces in quoted strings and in ';' comments do not count).
bool fbxTextNestingWithin(std::string_view text, std::size_t maxDepth);

} // namespace halvek
