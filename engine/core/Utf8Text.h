// Small pieces of reading escaped text, shared by the JSON readers of the
// engine and halvek-ai-smoke: a hex digit's value and a code point written
// as UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace halvek {

// The value of one hex digit (either case), or -1.
int hexDigitValue(char c);

// Appends the code point `code` (at most 0x10FFFF) as UTF-8.
void appendUtf8(std::string& out, std::uint32_t code);

} // namespace halvek
