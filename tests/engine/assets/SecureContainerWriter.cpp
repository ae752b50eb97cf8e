// Builds containers with libcrypto the way the game's packaging build does.
#include "SecureContainerWriter.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace halvek::test {
namespace {

// Appends v least significant byte first; for example, 0x01020304 is written as 04 03 02 01.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Casts each element of any iterable range to a byte and appends it. The writer uses it for the
// magic text, the nonce, the fingerprint, the name and the tag.
template <typename Range>
void putBytes(std::vector<std::uint8_t>& out, const Range& bytes) {
    for (auto b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}

// Writes eight bytes in the same least-significant-first order as putU32.
void putU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

} // namespace

SecureKeyBytes testKey(std::uint8_t seed) {
    SecureKeyBytes key{};
    // The byte values step by 7 from seed and wrap modulo 256. With the default seed 0x40, the key
    // starts 0x40, 0x47, 0x4e.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + 7 * i);
    return key;
}

std::string keyHex(const SecureKeyBytes& key) {
    std::string hex;
    // Holds two hex digits plus the terminator that snprintf always writes, so each byte adds
    // exactly two lowercase characters.
    char digits[3];
    for (auto b : key) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        hex += digits;
    }
    return hex;
}

std::vector<std::uint8_t> writeSecureContainer(const ContainerRecipe& recipe) {
    std::vector<std::uint8_t> out;
    out.reserve(kSecureMinimumSize + recipe.logicalName.size() + recipe.plaintext.size());
    putBytes(out, std::string_view("HVKSEC01"));
    putU32(out, recipe.version);
    putU32(out, 0);
    // When plaintextSizeField is set, its value replaces the real size. This lets a test write a
    // header that disagrees with the payload, and the header is still covered by the tag.
    putU64(out, recipe.plaintextSizeField.value_or(recipe.plaintext.size()));
    putBytes(out, recipe.nonce);
    const auto digest = sha256Digest(recipe.key);
    // The fingerprint is the first kSecureFingerprintSize bytes of the key's SHA-256 digest, so
    // the key itself never appears in the output.
    putBytes(out, std::span(digest).first(kSecureFingerprintSize));
    putU32(out, static_cast<std::uint32_t>(recipe.logicalName.size()));
    putBytes(out, recipe.logicalName);
    // Everything written so far is the header. It becomes GCM's additional authenticated data, so
    // changing any header byte makes the tag fail.
    const std::size_t aadSize = out.size();

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // GCM output is as long as its input, so the extra 16 bytes are only headroom. Only the first
    // total bytes are kept.
    std::vector<std::uint8_t> cipher(recipe.plaintext.size() + 16);
    std::array<std::uint8_t, kSecureTagSize> tag{};
    int n = 0;
    int total = 0;
    // The chain short-circuits on the first failure. The 12-byte IV length must be set before the
    // key and nonce are given. The AAD update passes a null output buffer.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, recipe.key.data(), recipe.nonce.data()) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &n, out.data(), static_cast<int>(aadSize)) == 1;
    // This step is skipped for an empty plaintext, so total stays 0 and the container holds only
    // the header and tag.
    if (ok && !recipe.plaintext.empty()) {
        ok = EVP_EncryptUpdate(ctx.get(), cipher.data(), &n,
                               reinterpret_cast<const std::uint8_t*>(recipe.plaintext.data()),
                               static_cast<int>(recipe.plaintext.size())) == 1;
        total = n;
    }
    // Final writes after whatever the update produced, and its count is added to total.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), cipher.data() + total, &n) == 1;
    total += n;
    // The tag can only be read after Final has run.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
    if (!ok) throw std::runtime_error("test container encryption failed");

    // The container's order is the header, then the 16-byte tag, then the ciphertext.
    putBytes(out, tag);
    putBytes(out, std::span(cipher).first(static_cast<std::size_t>(total)));
    return out;
}

} // namespace halvek::test
