// Text helpers of the scene reader and writer: field splitting, the text
// sanitiser, and number fields with defaults.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvek {

// Cuts `text` at every `separator` the way lines are read from a stream:
// "a|b" -> a, b; "a||b" -> a, "", b; "|a" -> "", a; "a|" -> a; "" -> nothing.
std::vector<std::string> splitFields(std::string_view text, char separator);

// A copy of `text` with every "|", CR and LF replaced by a blank.
std::string sanitizeSceneText(std::string_view text);

// A copy of `text` with every CR and LF replaced by a blank, for the texts that
// are otherwise written as they are (they must not break the line).
std::string replaceLineBreaks(std::string_view text);

// fields[index] converted like stof / stoi, or `fallback` when the field is
// missing or empty. Throw std::invalid_argument / std::out_of_range with the
// messages "invalid stof argument", "stoi argument out of range", ...
float floatFieldOr(const std::vector<std::string>& fields, std::size_t index, float fallback);
int intFieldOr(const std::vector<std::string>& fields, std::size_t index, int fallback);

} // namespace halvek
