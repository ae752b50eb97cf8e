// JSON string escaping, unescaping and the textual search for the answer.
#include "ai/JsonText.h"
#include "engine/core/Utf8Text.h"

#include <cstdint>
#include <stdexcept>

namespace halvek::ai {

namespace {

// Accepts the six C whitespace bytes, which is wider than JSON's four (\v and \f also pass); it is
// used only to skip blanks between a "content" key's colon and its value.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The code unit of the four hex digits at raw[at..at+3], or -1.
long hexUnit(std::string_view raw, std::size_t at) {
    // Needs all four bytes from at onward; when fewer remain, -1 is returned before any digit is
    // read.
    if (at + 4 > raw.size()) return -1;
    long unit = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int digit = hexDigitValue(raw[at + k]);
        if (digit < 0) return -1;
        // Digits fold most significant first, so d0 d1 d2 d3 give d0*4096 + d1*256 + d2*16 + d3;
        // any byte without a digit value aborts the whole unit with -1.
        unit = unit * 16 + digit;
    }
    return unit;
}

} // namespace

std::string escapeJsonString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // The extra 32 bytes leave room for a few escapes before the string has to grow.
    out.reserve(text.size() + 32);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Switching on the unsigned byte sends every UTF-8 byte (0x80 and above) to the default
        // branch, where it fails the c < 0x20 test and is copied unchanged.
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0x0F];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string unescapeJsonString(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const char c = raw[i];
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= raw.size()) break;  // a lone backslash at the end is dropped
        const char e = raw[i + 1];
        switch (e) {
        case '"': out += '"'; i += 2; break;
        case '\\': out += '\\'; i += 2; break;
        case '/': out += '/'; i += 2; break;
        case 'b': out += '\b'; i += 2; break;
        case 'f': out += '\f'; i += 2; break;
        case 'n': out += '\n'; i += 2; break;
        case 'r': out += '\r'; i += 2; break;
        case 't': out += '\t'; i += 2; break;
        case 'u': {
            if (i + 6 > raw.size()) {  // fewer than four bytes follow: drop the escape, keep the rest as is
                out.append(raw.substr(i + 2));
                i = raw.size();
                break;
            }
            const long unit = hexUnit(raw, i + 2);
            if (unit < 0) {  // not an escape we can read: keep it as written
                out.append(raw.substr(i, 6));
                i += 6;
                break;
            }
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 12 <= raw.size() && raw[i + 6] == '\\' &&
                raw[i + 7] == 'u') {
                const long low = hexUnit(raw, i + 8);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    appendUtf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                                        (static_cast<std::uint32_t>(low) - 0xDC00));
                    i += 12;
                    break;
                }
            }
            // Reached for a lone low unit, or for a high unit whose follower is missing,
            // unreadable or not a low unit; only six bytes are consumed, so that follower is
            // decoded on its own pass.
            if (unit >= 0xD800 && unit <= 0xDFFF)
                appendUtf8(out, 0xFFFD);
            else
                appendUtf8(out, static_cast<std::uint32_t>(unit));
            i += 6;
            break;
        }
        // An unknown escape such as \x keeps just the byte after the backslash.
        default: out += e; i += 2; break;
        }
    }
    return out;
}

// The search is textual, not a parse: every "content" key in the body is tried, and a later string
// value replaces an earlier one.
std::string extractMessageContent(const std::string& body) {
    static constexpr std::string_view kKey = "\"content\"";
    std::string result;
    std::size_t k = body.find(kKey);
    while (k != std::string::npos) {
        if (k + kKey.size() >= body.size()) break;
        // Takes the first ':' anywhere after the key, not only one directly after it.
        std::size_t p = body.find(':', k + kKey.size());
        if (p == std::string::npos) break;
        ++p;
        while (p < body.size() && isSpace(body[p])) ++p;
        // A non-string value such as null is skipped, and the search resumes from p.
        if (p >= body.size() || body[p] != '"') {
            k = body.find(kKey, p);
            continue;
        }
        const std::size_t start = p + 1;
        std::size_t end = start;
        while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
        if (end > body.size()) end = body.size();
        result = unescapeJsonString(std::string_view(body).substr(start, end - start));
        k = body.find(kKey, end);
    }
    // An empty last value is treated the same as no value at all.
    if (result.empty()) throw std::runtime_error("AI response does not contain message.content");
    return result;
}

} // namespace halvek::ai
