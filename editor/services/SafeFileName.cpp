// File-name component from a user-given name.
#include "editor/services/SafeFileName.h"

namespace halvek {

namespace {

// Bytes from 0x80 upward pass, so the bytes of non-ASCII UTF-8 names are kept. Only ASCII control
// bytes, the two slashes and the listed reserved characters are replaced.
bool forbiddenInFileName(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
    case '/':
    case '\\':
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        return false;
    }
}

} // namespace

// The fallback is cleaned too, because the loop runs over result. The extension is appended
// afterwards and kept exactly as given.
std::string safeFileName(std::string_view name, std::string_view fallback, std::string_view extension) {
    std::string result(name.empty() ? fallback : name);
    for (char& c : result) {
        if (forbiddenInFileName(static_cast<unsigned char>(c))) c = '_';
    }
    result.append(extension);
    return result;
}

} // namespace halvek
