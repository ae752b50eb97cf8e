// Reading the container key from its settings and wiping it after use.
#include "engine/assets/ContainerKey.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace halvek {
namespace {

// A string that wipes its bytes when it goes away (key text in transit).
struct WipedString {
    std::string text;
    // Runs on every way out of loadContainerKey's file branch, including the throws, so the key
    // text read from the file is wiped however parsing ends.
    ~WipedString() {
        if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    }
};

// Both letter cases are accepted; -1 marks any other character.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only these four count, and only at the ends of the text; a blank between digits fails hexValue.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

ContainerKey::~ContainerKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

bool parseContainerKeyHex(std::string_view text, ContainerKey& key) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    // After trimming, the text must be exactly 64 characters; a wrong length returns false before
    // the key is touched.
    if (text.size() != 2 * kSecureKeySize) return false;
    for (std::size_t i = 0; i < kSecureKeySize; ++i) {
        const int hi = hexValue(text[2 * i]);
        const int lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            // Wipes the bytes already written, so a half-parsed key never stays in the caller's
            // struct.
            OPENSSL_cleanse(key.bytes.data(), key.bytes.size());
            return false;
        }
        // The high nibble comes first: "a5" gives 0xa5.
        key.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

void loadContainerKey(ContainerKey& key) {
    // This variable is checked first; when it is set and not empty it decides alone, and a
    // malformed value throws without trying the file.
    const char* inline_key = std::getenv("HALVEK_ASSET_KEY");
    if (inline_key != nullptr && *inline_key != '\0') {
        if (!parseContainerKeyHex(inline_key, key)) {
            throw std::runtime_error("Secure container key malformed: HALVEK_ASSET_KEY must hold 64 hex digits");
        }
        return;
    }
    const char* key_file = std::getenv("HALVEK_ASSET_KEY_FILE");
    if (key_file != nullptr && *key_file != '\0') {
        // Unbuffered, into one fixed buffer, so no stray copy of the key is left behind.
        std::ifstream in;
        in.rdbuf()->pubsetbuf(nullptr, 0);
        in.open(key_file, std::ios::binary);
        if (!in) throw std::runtime_error(std::string("Cannot read secure container key file: ") + key_file);
        WipedString text;
        // Room for 128 characters: the 64 digits plus surrounding blanks. A longer file is judged
        // on its first 128 bytes only.
        text.text.resize(4 * kSecureKeySize);
        in.read(text.text.data(), static_cast<std::streamsize>(text.text.size()));
        // A short read sets eof and fail but not bad, so only a real read error throws here. For
        // example, a file of 64 digits and a newline gives a gcount of 65, which is trimmed to 64.
        if (in.bad()) throw std::runtime_error(std::string("Cannot read secure container key file: ") + key_file);
        const std::string_view read(text.text.data(), static_cast<std::size_t>(in.gcount()));
        if (!parseContainerKeyHex(read, key)) {
            throw std::runtime_error(
                "Secure container key malformed: the file named by HALVEK_ASSET_KEY_FILE must hold 64 hex digits");
        }
        return;
    }
    throw std::runtime_error("Secure container key not configured");
}

} // namespace halvek
