// Field splitting, text sanitising and number fields of the scene format.
#include "engine/scene/SceneText.h"

#include "engine/core/NumberParse.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace halvek {
namespace {

// Fields are a few bytes long, so one pass over the bytes beats a search
// call per field.
template <typename Sink>
void forEachField(std::string_view text, char separator, Sink&& sink) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != separator) continue;
        sink(std::string_view(data + start, i - start));
        start = i + 1;
    }
    if (start < size) sink(std::string_view(data + start, size - start));
}

std::string_view fieldAt(const std::vector<std::string>& fields, std::size_t index) {
    return index < fields.size() ? std::string_view(fields[index]) : std::string_view();
}

std::string_view fieldAt(const std::vector<std::string_view>& fields, std::size_t index) {
    return index < fields.size() ? fields[index] : std::string_view();
}

// Nearly every field the writer produces is a plain decimal number; those are
// converted with std::from_chars, which gives exactly the value the C
// functions give for such text. Everything else (blanks, "+", hex, inf, nan,
// trailing text, values out of range, no number at all) goes through the
// engine's conversion helpers, which behave like the C functions and throw
// the engine's messages. The helpers need a terminated string; field texts
// are short, so that copy stays inside the string's own buffer.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool plainDecimal(std::string_view text, bool allowFraction) {
    if (text.empty()) return false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i >= text.size() || !(isDigit(text[i]) || (allowFraction && text[i] == '.'))) return false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (isDigit(c)) continue;
        if (allowFraction && (c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) continue;
        return false;
    }
    return true;
}

template <typename T>
bool fastConvert(std::string_view text, bool allowFraction, T& value) {
    if (!plainDecimal(text, allowFraction)) return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc{} && r.ptr == text.data() + text.size();
}

// The writer puts six significant digits into a float field ("12.3457"). Up
// to seven digits without an exponent, the digits form an integer below 2^24
// and the divisor a power of ten up to 10^7: both are exact floats, so the one
// rounded division gives the correctly rounded value, the same strtof gives.
bool shortDecimal(std::string_view text, float& value) {
    static constexpr float kPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    std::uint32_t digits = 0;
    int count = 0;
    int fraction = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            if (count == 7) return false;
            digits = digits * 10 + static_cast<std::uint32_t>(c - '0');
            ++count;
            if (point) ++fraction;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (count == 0) return false;
    const float magnitude = static_cast<float>(digits) / kPowersOfTen[fraction];
    value = negative ? -magnitude : magnitude;
    return true;
}

// Runs one of the engine's conversions of the field's text, giving its
// errors the field's text.
template <typename Convert>
auto convertField(std::string_view text, Convert&& convert) {
    try {
        return convert(std::string(text));
    } catch (const std::invalid_argument& e) {
        throw SceneFieldNotANumber(e.what(), text);
    } catch (const std::out_of_range& e) {
        throw SceneFieldOutOfRange(e.what(), text);
    }
}

float parseFloat(std::string_view text) {
    float v = 0.0f;
    if (shortDecimal(text, v)) return v;
    if (fastConvert(text, true, v)) return v;
    return convertField(text, [](const std::string& t) { return num::toFloat(t); });
}

// Ids, flags and counts: an optional "-" and up to 18 digits, which cannot
// overflow a long long.
bool shortInteger(std::string_view text, long long& value) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::size_t first = negative ? 1 : 0;
    if (text.size() <= first || text.size() - first > 18) return false;
    long long v = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        if (!isDigit(text[i])) return false;
        v = v * 10 + (text[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}

int parseInt(std::string_view text) {
    // strtol reads in long; stoi then checks the int range.
    long long v = 0;
    if (shortInteger(text, v) && v >= INT_MIN && v <= INT_MAX) return static_cast<int>(v);
    if (fastConvert(text, false, v) && v >= INT_MIN && v <= INT_MAX) return static_cast<int>(v);
    return convertField(text, [](const std::string& t) { return num::toInt(t); });
}

std::uint64_t parseU64(std::string_view text) {
    // A leading "-" is read by strtoull as a wrapped value: left to the helper.
    if (long long small = 0; !text.starts_with('-') && shortInteger(text, small))
        return static_cast<std::uint64_t>(small);
    std::uint64_t v = 0;
    if (!text.starts_with('-') && fastConvert(text, false, v)) return v;
    return convertField(text, [](const std::string& t) { return num::toULongLong(t); });
}

std::int64_t parseWideInt(std::string_view text) {
    long long value = 0;
    if (!shortInteger(text, value) && !fastConvert(text, false, value)) {
        try {
            value = num::toLongLong(std::string(text));
        } catch (const std::invalid_argument&) {
            throw SceneFieldNotANumber("invalid stoi argument", text);
        } catch (const std::out_of_range&) {
            throw SceneFieldOutOfRange("stoi argument out of range", text);
        }
    }
    if (value < INT32_MIN || value > static_cast<long long>(UINT32_MAX))
        throw SceneFieldOutOfRange("stoi argument out of range", text);
    return value;
}

} // namespace

SceneFieldNotANumber::SceneFieldNotANumber(const std::string& message, std::string_view text)
    : std::invalid_argument(message), field(text.substr(0, kShownFieldBytes)), cut(text.size() > kShownFieldBytes) {}

SceneFieldOutOfRange::SceneFieldOutOfRange(const std::string& message, std::string_view text)
    : std::out_of_range(message), field(text.substr(0, kShownFieldBytes)), cut(text.size() > kShownFieldBytes) {}

std::vector<std::string> splitFields(std::string_view text, char separator) {
    std::vector<std::string> fields;
    forEachField(text, separator, [&](std::string_view f) { fields.emplace_back(f); });
    return fields;
}

void splitFieldViews(std::string_view text, char separator, std::vector<std::string_view>& out) {
    out.clear();
    forEachField(text, separator, [&](std::string_view f) { out.push_back(f); });
}

std::string sanitizeSceneText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '|' || c == '\r' || c == '\n') c = ' ';
    return out;
}

std::string replaceLineBreaks(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

float floatFieldOr(const std::vector<std::string>& fields, std::size_t index, float fallback) {
    const std::string_view f = fieldAt(fields, index);
    return f.empty() ? fallback : parseFloat(f);
}

int intFieldOr(const std::vector<std::string>& fields, std::size_t index, int fallback) {
    const std::string_view f = fieldAt(fields, index);
    return f.empty() ? fallback : parseInt(f);
}

float floatFieldOr(const std::vector<std::string_view>& fields, std::size_t index, float fallback) {
    const std::string_view f = fieldAt(fields, index);
    return f.empty() ? fallback : parseFloat(f);
}

int intFieldOr(const std::vector<std::string_view>& fields, std::size_t index, int fallback) {
    const std::string_view f = fieldAt(fields, index);
    return f.empty() ? fallback : parseInt(f);
}

std::uint32_t u32FieldOr(const std::vector<std::string_view>& fields, std::size_t index, std::uint32_t fallback) {
    const std::string_view f = fieldAt(fields, index);
    return f.empty() ? fallback : static_cast<std::uint32_t>(parseWideInt(f));
}

std::uint64_t u64FieldOr(const std::vector<std::string_view>& fields, std::size_t index, std::uint64_t fallback) {
    const std::string_view f = fieldAt(fields, index);
    return f.empty() ? fallback : parseU64(f);
}

std::int64_t wideIntFieldOr(const std::vector<std::string_view>& fields, std::size_t index, std::int64_t fallback) {
    const std::string_view f = fieldAt(fields, index);
    return f.empty() ? fallback : parseWideInt(f);
}

} // namespace halvek
