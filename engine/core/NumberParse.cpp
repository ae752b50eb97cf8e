// Locale-independent sto*-style conversions with the engine's fixed messages.
#include "engine/core/NumberParse.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>

namespace halvek::num {
namespace {

// Created on the first call and kept for the process; every conversion below passes it to the _l
// functions, so a process locale whose decimal point is a comma still reads "1.5" as one and a
// half.
locale_t classicLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

[[noreturn]] void invalid(const char* fn) {
    throw std::invalid_argument(std::string("invalid ") + fn + " argument");
}

[[noreturn]] void outOfRange(const char* fn) {
    throw std::out_of_range(std::string(fn) + " argument out of range");
}

// Clears errno so an ERANGE can only come from this call, and puts the caller's errno back
// whatever happens. No digits read (end == begin) throws invalid_argument before the range is
// looked at; "  42abc" gives 42 with 4 bytes consumed.
template <typename T, typename Conv>
T convert(const char* fn, const std::string& text, std::size_t* consumed, Conv conv) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const int savedErrno = errno;
    errno = 0;
    const auto value = conv(begin, &end);
    const int err = errno;
    errno = savedErrno;
    if (end == begin) invalid(fn);
    if (err == ERANGE) outOfRange(fn);
    if (consumed) *consumed = static_cast<std::size_t>(end - begin);
    return static_cast<T>(value);
}

} // namespace

int toInt(const std::string& text, std::size_t* consumed) {
    const long v = convert<long>("stoi", text, consumed,
                                 [](const char* s, char** e) { return strtol_l(s, e, 10, classicLocale()); });
    // Where long is wider than int, strtol reports no ERANGE for "3000000000", so the int range is
    // checked here with the same message.
    if (v < INT_MIN || v > INT_MAX) outOfRange("stoi");
    return static_cast<int>(v);
}

long toLong(const std::string& text, std::size_t* consumed) {
    return convert<long>("stol", text, consumed,
                         [](const char* s, char** e) { return strtol_l(s, e, 10, classicLocale()); });
}

long long toLongLong(const std::string& text, std::size_t* consumed) {
    return convert<long long>("stoll", text, consumed,
                              [](const char* s, char** e) { return strtoll_l(s, e, 10, classicLocale()); });
}

unsigned long toULong(const std::string& text, std::size_t* consumed) {
    // As with std::stoul, a leading minus is accepted and negated, so "-1" yields ULONG_MAX
    // without an error.
    return convert<unsigned long>("stoul", text, consumed,
                                  [](const char* s, char** e) { return strtoul_l(s, e, 10, classicLocale()); });
}

unsigned long long toULongLong(const std::string& text, std::size_t* consumed) {
    return convert<unsigned long long>(
        "stoull", text, consumed, [](const char* s, char** e) { return strtoull_l(s, e, 10, classicLocale()); });
}

double toDouble(const std::string& text, std::size_t* consumed) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const int savedErrno = errno;
    errno = 0;
    const double v = strtod_l(begin, &end, classicLocale());
    const int err = errno;
    errno = savedErrno;
    if (end == begin) invalid("stod");
    // ERANGE with a finite result is underflow, returned as strtod gives it ("1e-400" is 0 or a
    // subnormal); only an overflow to infinity ("1e400") throws.
    if (err == ERANGE && std::isinf(v)) outOfRange("stod");
    if (consumed) *consumed = static_cast<std::size_t>(end - begin);
    return v;
}

float toFloat(const std::string& text, std::size_t* consumed) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const int savedErrno = errno;
    errno = 0;
    const float v = strtof_l(begin, &end, classicLocale());
    const int err = errno;
    errno = savedErrno;
    if (end == begin) invalid("stof");
    if (err == ERANGE && std::isinf(v)) outOfRange("stof");
    if (consumed) *consumed = static_cast<std::size_t>(end - begin);
    return v;
}

std::string formatFloat(float value) {
    char buf[64];
    // With no format given, to_chars writes the shortest text that reads back exactly, which fits
    // in 64 bytes for any float or double; it adds no terminator, so r.ptr marks the end.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string formatDouble(double value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

} // namespace halvek::num
