// How halvek-cli writes strings and numbers: JSON string escaping and the
// printf-"%g" style of its number output.
#pragma once

#include <string>

namespace halvek::cli {

// The text made safe for a JSON string value: tab, line feed, carriage return,
// double quote and backslash get their short escapes, every other byte below
// 0x20 becomes \u00XX; bytes of 0x80 and above are copied, so UTF-8 stays UTF-8.
std::string jsonEscape(const std::string& text);

// A 32-bit float as printf "%g" prints it (6 significant digits): 0.1, 1.5,
// 1.23457e+06, -0, inf, nan.
std::string formatNumber(float value);

// The same for JSON output, where a value that is not finite is written as null
// (JSON has no literal for infinities or NaN).
std::string formatJsonNumber(float value);

} // namespace halvek::cli
