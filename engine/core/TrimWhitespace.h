// Whitespace trimming shared by the engine and halvek-ai-smoke.
#pragma once

#include <string>

namespace halvek {

// The text without its leading and trailing spaces, tabs, carriage returns and
// line feeds (only these four bytes). Inner bytes stay; never throws.
std::string trimWhitespace(std::string text);

} // namespace halvek
