// Number conversions used by every reader of the system (scene files, command
// lines, HTTP heads, option values). They behave like the standard library's
// sto* family, parse in the classic "C" locale whatever the process locale is,
// and throw std::invalid_argument / std::out_of_range with the fixed texts the
// engine reports ("invalid stoi argument", "stof argument out of range", ...).
#pragma once

#include <cstddef>
#include <string>

namespace halvek::num {

// Each takes the text and optionally reports how many bytes were consumed.
// Leading white space is skipped and the longest leading number is converted;
// trailing bytes are ignored, as the standard functions do.
int toInt(const std::string& text, std::size_t* consumed = nullptr);                      // stoi
long toLong(const std::string& text, std::size_t* consumed = nullptr);                    // stol
long long toLongLong(const std::string& text, std::size_t* consumed = nullptr);           // stoll
unsigned long toULong(const std::string& text, std::size_t* consumed = nullptr);          // stoul
unsigned long long toULongLong(const std::string& text, std::size_t* consumed = nullptr); // stoull
double toDouble(const std::string& text, std::size_t* consumed = nullptr);                // stod

// stof. A value too small to represent (underflow to zero or to a subnormal)
// is returned as strtof gives it: it is a real number the writer may have
// written, not a failure. Only an overflow is "stof argument out of range".
float toFloat(const std::string& text, std::size_t* consumed = nullptr);

// Shortest text that reads back to the same value, in the "C" locale
// (std::to_chars): "1", "0.1", "1e-40", "inf", "-nan".
std::string formatFloat(float value);
std::string formatDouble(double value);

} // namespace halvek::num
