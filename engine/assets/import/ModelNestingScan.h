// Measures how deep an ASCII FBX file's scopes nest without parsing it, so that
// a file nested deeper than the FBX library's recursive reader can take is
// refused first. (glTF JSON is measured with engine/core/JsonNesting.h.) The
// scan is linear in the text and allocates nothing.
#pragma once

#include <cstddef>
#include <string_view>

namespace halvek {

// True when no { } scope of the ASCII FBX text lies more than maxDepth levels
// deep (braces in quoted strings and in ';' comments do not count).
bool fbxTextNestingWithin(std::string_view text, std::size_t maxDepth);

} // namespace halvek
