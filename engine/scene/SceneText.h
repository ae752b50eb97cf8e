// Text helpers of the scene reader and writer: field splitting, the text
// sanitiser, and number fields with defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvek {

// Cuts `text` at every `separator` the way lines are read from a stream:
// "a|b" -> a, b; "a||b" -> a, "", b; "|a" -> "", a; "a|" -> a; "" -> nothing.
std::vector<std::string> splitFields(std::string_view text, char separator);

// The same cut, giving views into `text` (which must outlive them); `out` is
// cleared first. Lets the reader split millions of lines without copying.
void splitFieldViews(std::string_view text, char separator, std::vector<std::string_view>& out);

// A copy of `text` with every "|", CR and LF replaced by a blank.
std::string sanitizeSceneText(std::string_view text);

// A copy of `text` with every CR and LF replaced by a blank, for the texts that
// are otherwise written as they are (they must not break the line).
std::string replaceLineBreaks(std::string_view text);

// The errors of the number fields below: the standard exceptions with their
// messages ("invalid stof argument", "stoi argument out of range", ...), also
// carrying the start of the field's text, so that the reader can say which
// text on which line it refused. `field` holds at most kShownFieldBytes bytes;
// `cut` tells that the field was longer.
constexpr std::size_t kShownFieldBytes = 32;

struct SceneFieldNotANumber : std::invalid_argument {
    SceneFieldNotANumber(const std::string& message, std::string_view text);
    std::string field;
    bool cut = false;
};

struct SceneFieldOutOfRange : std::out_of_range {
    SceneFieldOutOfRange(const std::string& message, std::string_view text);
    std::string field;
    bool cut = false;
};

// fields[index] converted like stof / stoi, or `fallback` when the field is
// missing or empty. Throw SceneFieldNotANumber / SceneFieldOutOfRange.
float floatFieldOr(const std::vector<std::string>& fields, std::size_t index, float fallback);
int intFieldOr(const std::vector<std::string>& fields, std::size_t index, int fallback);
float floatFieldOr(const std::vector<std::string_view>& fields, std::size_t index, float fallback);
int intFieldOr(const std::vector<std::string_view>& fields, std::size_t index, int fallback);

// An unsigned 32-bit field: read like an int field, but values up to
// 4294967295 (which the writer prints for large u32 values) are accepted too;
// negative values wrap as they do when an int is stored in a u32. Errors carry
// the int field's messages ("invalid stoi argument", "stoi argument out of range").
std::uint32_t u32FieldOr(const std::vector<std::string_view>& fields, std::size_t index, std::uint32_t fallback);
// A file id or trigger target, converted like stoull ("invalid stoull argument").
std::uint64_t u64FieldOr(const std::vector<std::string_view>& fields, std::size_t index, std::uint64_t fallback);
// The value such a field holds before it is stored: -2147483648 to 4294967295.
std::int64_t wideIntFieldOr(const std::vector<std::string_view>& fields, std::size_t index, std::int64_t fallback);

} // namespace halvek
