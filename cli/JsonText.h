// How halvek-cli writes strings and numbers: JSON string escaping and the
// printf-"%g" style of its number output.
#pragma once

#include <string>

namespace halvek::cli {

// The text made safe for a JSON string value, so that the line is valid JSON
// whatever the bytes and prints no control character: tab, line feed,
// carriage return, double quote and backslash get their short escapes, the
// other bytes below 0x20, DEL and the C1 controls (U+0080 to U+009F) become
// \u00XX, each byte that is not part of valid UTF-8 becomes \ufffd (the
// replacement character), and every other UTF-8 character is copied as it is.
std::string jsonEscape(const std::string& text);

// A 32-bit float as printf "%g" prints it (6 significant digits): 0.1, 1.5,
// 1.23457e+06, -0, inf, nan.
std::string formatNumber(float value);

// The same for JSON output, where a value that is not finite is written as null
// (JSON has no literal for infinities or NaN).
std::string formatJsonNumber(float value);

} // namespace halvek::cli
