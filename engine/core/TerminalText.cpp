// Control characters and broken UTF-8 of outside text escaped for the terminal.
#include "engine/core/TerminalText.h"

#include <cstddef>

namespace halvek {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the prefix and then two hex digits from the low eight bits of value, high digit first;
// e.g. prefix "\\x" and value 0xC3 give \xc3.
void appendEscape(std::string& out, const char* prefix, unsigned value) {
    out += prefix;
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

// A UTF-8 continuation byte has the bit form 10xxxxxx, so 0x80 to 0xBF pass.
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

} // namespace

// Accepts lead bytes 0xC2 to 0xF4 only, so lone continuation bytes, 0xC0, 0xC1 and 0xF5 and above
// give 0. Only the second byte gets the narrowed low..high range; every later byte needs only the
// continuation form.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 80 is rejected because its second byte is below 0xA0.
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Checked before any further byte is read, so a sequence cut off by the end of the text gives
    // 0 instead of reading past it.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!isContinuation(byte(at + i))) return 0;
    return length;
}

namespace {

// True only when every byte is 0x20 to 0x7E; empty text is plain.
bool plain(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) return false;
    }
    return true;
}

} // namespace

std::string escapedText(std::string_view text, const TextEscapes& escapes) {
    std::string out;
    out.reserve(text.size() + 16);
    // Each branch that falls through to the ++i at the end consumes one byte. Only the last two
    // branches consume a whole sequence and continue.
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (escapes.quotes && (byte == '"' || byte == '\\')) {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            appendEscape(out, "\\u00", byte);
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if (const std::size_t length = utf8SequenceLength(text, i); length == 0) {
            if (escapes.invalidAsReplacement)
                out += "\\ufffd";
            else
                appendEscape(out, "\\x", byte);
        } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            appendEscape(out, "\\u00", static_cast<unsigned char>(text[i + 1]));  // a C1 control
            i += 2;
            continue;
        } else {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
    }
    return out;
}

// Plain text is copied without building an escaped string. Other text gets the default
// TextEscapes: quotes kept and invalid bytes as \xNN.
std::string terminalText(std::string_view text) {
    if (plain(text)) return std::string(text);
    return escapedText(text, {});
}

} // namespace halvek
