// Reading asset files and opening encrypted containers with libcrypto.
#include "engine/assets/SecureAssetContainer.h"

#include "engine/assets/ContainerKey.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace halvek {
namespace {

// A char array rather than a string literal, so it holds exactly the 8 bytes compared, with no
// terminator.
constexpr char kMagic[8] = {'H', 'V', 'K', 'S', 'E', 'C', '0', '1'};
constexpr std::size_t kVersionOffset = 8;
constexpr std::size_t kPlainSizeOffset = 16;
constexpr std::size_t kNonceOffset = 24;
constexpr std::size_t kFingerprintOffset = 36;
constexpr std::size_t kNameLengthOffset = 52;
// libcrypto takes int lengths: feed long ranges in slices of this size.
constexpr std::size_t kSliceSize = std::size_t{1} << 30;

struct CipherFree {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdFree {
    void operator()(EVP_MD* m) const { EVP_MD_free(m); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The status a libcrypto call stands for: 0 on success, otherwise the negated
// error code it queued, or -1 when it queued none (a failed GCM tag check).
long long cryptoStatus(bool ok) {
    // On success the error queue is left alone.
    if (ok) return 0;
    const unsigned long code = ERR_get_error();
    // Clears the rest of the queue so that a later step's status is never taken from this error.
    ERR_clear_error();
    if (code == 0) return -1;
    // The mask keeps the code within the positive range of long long before it is negated.
    return -static_cast<long long>(code & 0x7fffffffffffffffULL);
}

std::uint32_t readU32(std::span<const std::uint8_t> b, std::size_t at) {
    // Little-endian: bytes 01 00 00 00 give 1.
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint64_t readU64(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
    return v;
}

// Appends to the whole name rather than replacing the extension: "tex/a.png" gives
// "tex/a.png.hsec".
std::filesystem::path containerPath(const std::filesystem::path& path) {
    std::filesystem::path withSuffix = path;
    withSuffix += ".hsec";
    return withSuffix;
}

} // namespace

void checkNtStatus(long long status, std::string_view step) {
    // Zero and positive statuses pass silently.
    if (status < 0) {
        throw std::runtime_error(std::string(step) + " failed, NTSTATUS " + std::to_string(status));
    }
}

std::array<std::uint8_t, 32> sha256Digest(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    // The digest is fetched and freed on each call; the unique_ptrs free it and the context on
    // every throw.
    checkNtStatus(cryptoStatus(md != nullptr), "BCryptOpenAlgorithmProvider");
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    checkNtStatus(cryptoStatus(ctx != nullptr), "SHA object");
    const int length = EVP_MD_get_size(md.get());
    checkNtStatus(cryptoStatus(length > 0), "SHA length");
    if (length != 32) throw std::runtime_error("Unexpected SHA length");
    checkNtStatus(cryptoStatus(EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) == 1), "CreateHash");
    // Large inputs are fed in slices of at most 1 GiB, each within the int range libcrypto takes;
    // an empty span feeds nothing and still gives the empty input's digest.
    for (std::size_t at = 0; at < bytes.size(); at += kSliceSize) {
        const std::size_t n = std::min(kSliceSize, bytes.size() - at);
        checkNtStatus(cryptoStatus(EVP_DigestUpdate(ctx.get(), bytes.data() + at, n) == 1), "HashData");
    }
    std::array<std::uint8_t, 32> digest{};
    unsigned int written = 0;
    checkNtStatus(cryptoStatus(EVP_DigestFinal_ex(ctx.get(), digest.data(), &written) == 1), "FinishHash");
    if (written != 32) throw std::runtime_error("Unexpected SHA length");
    return digest;
}

std::vector<std::uint8_t> aesGcmCrypt(std::span<const std::uint8_t> ciphertext, const SecureKeyBytes& key,
                                      std::span<const std::uint8_t, kSecureNonceSize> nonce,
                                      std::span<const std::uint8_t> aad,
                                      std::span<const std::uint8_t, kSecureTagSize> tag) {
    // A call runs in a fixed order: pick the cipher, set the nonce length, then give the key and
    // nonce, feed the authenticated data, feed the ciphertext, set the tag, and finish.
    std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    checkNtStatus(cryptoStatus(cipher != nullptr), "BCryptOpenAlgorithmProvider");
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    checkNtStatus(cryptoStatus(ctx != nullptr), "AES object");
    checkNtStatus(cryptoStatus(EVP_DecryptInit_ex(ctx.get(), cipher.get(), nullptr, nullptr, nullptr) == 1 &&
                               EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN,
                                                   static_cast<int>(kSecureNonceSize), nullptr) == 1),
                  "GCM mode");
    // The cipher's context was set up without a key at 557 so that the nonce length could be set
    // first; this second init supplies the key and nonce.
    checkNtStatus(cryptoStatus(EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1),
                  "AES key");

    // GCM emits one plaintext byte per ciphertext byte, so this size is enough; `produced` tracks
    // what was actually written.
    std::vector<std::uint8_t> plain(ciphertext.size());
    bool ok = true;
    int written = 0;
    // Authenticated data is fed with a null output before any ciphertext, as GCM requires. Each
    // loop stops at the first failed call.
    for (std::size_t at = 0; ok && at < aad.size(); at += kSliceSize) {
        const int n = static_cast<int>(std::min(kSliceSize, aad.size() - at));
        ok = EVP_DecryptUpdate(ctx.get(), nullptr, &written, aad.data() + at, n) == 1;
    }
    std::size_t produced = 0;
    for (std::size_t at = 0; ok && at < ciphertext.size(); at += kSliceSize) {
        const int n = static_cast<int>(std::min(kSliceSize, ciphertext.size() - at));
        ok = EVP_DecryptUpdate(ctx.get(), plain.data() + produced, &written, ciphertext.data() + at, n) == 1;
        if (ok) produced += static_cast<std::size_t>(written);
    }
    if (ok) {
        // The tag is only read by the call; the const_cast never writes.
        ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kSecureTagSize),
                                 const_cast<std::uint8_t*>(tag.data())) == 1;
    }
    // The final call checks the tag against everything fed so far and writes no more plaintext for
    // GCM; `tail` only gives it somewhere to write.
    if (ok) {
        std::uint8_t tail[16];
        ok = EVP_DecryptFinal_ex(ctx.get(), tail, &written) == 1;
        if (ok) produced += static_cast<std::size_t>(written);
    }
    // A tag mismatch queues no error, so it shows up here as status -1.
    const long long status = cryptoStatus(ok);
    if (status < 0) {
        // Never hand out bytes that failed authentication.
        if (!plain.empty()) OPENSSL_cleanse(plain.data(), plain.size());
        // Throws whenever status is negative.
        checkNtStatus(status, "AES-GCM authenticate/decrypt");
    }
    // Trims the plaintext to the bytes actually produced.
    plain.resize(produced);
    return plain;
}

std::vector<std::uint8_t> openSecureContainer(std::span<const std::uint8_t> bytes, const SecureKeyBytes& key,
                                              std::string_view expectedName) {
    // The checks run cheapest first: size, magic, version, key fingerprint, name, and only then
    // decryption.
    if (bytes.size() < kSecureMinimumSize) throw std::runtime_error("Secure container too small");
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        throw std::runtime_error("Invalid secure container magic");
    }
    if (readU32(bytes, kVersionOffset) != 1) throw std::runtime_error("Unsupported secure container version");

    // The first 16 bytes of the key's SHA-256 must match the stored fingerprint, so a wrong key
    // fails here with a clear message rather than as a failed tag.
    const auto fingerprint = sha256Digest(key);
    if (std::memcmp(fingerprint.data(), bytes.data() + kFingerprintOffset, kSecureFingerprintSize) != 0) {
        throw std::runtime_error("Secure container key/build mismatch");
    }

    // Read as 32 bits into a 64-bit value, so adding 72 cannot overflow. For example, N = 10 needs
    // at least 82 bytes; the tag then starts at 66 and the ciphertext at 82.
    const std::uint64_t nameLength = readU32(bytes, kNameLengthOffset);
    if (kSecureMinimumSize + nameLength > bytes.size()) throw std::runtime_error("Secure container truncated");
    const std::size_t nameSize = static_cast<std::size_t>(nameLength);
    const std::string_view storedName(reinterpret_cast<const char*>(bytes.data() + kSecureHeaderSize), nameSize);
    if (!expectedName.empty() && storedName != expectedName) {
        throw std::runtime_error("Secure container logical-name mismatch");
    }

    // The authenticated data is bytes.first(tagOffset), the whole header and the name, so a change
    // to the stored size, nonce, fingerprint or name makes the tag check fail.
    const std::size_t tagOffset = kSecureHeaderSize + nameSize;
    const std::size_t cipherOffset = tagOffset + kSecureTagSize;
    // The ciphertext runs to the end of the file, so any extra trailing bytes lengthen the
    // plaintext.
    auto plain = aesGcmCrypt(bytes.subspan(cipherOffset), key,
                             bytes.subspan(kNonceOffset).first<kSecureNonceSize>(), bytes.first(tagOffset),
                             bytes.subspan(tagOffset).first<kSecureTagSize>());
    // A plaintext of a different length from the stored size, such as one from a container with
    // extra bytes, is refused even after authentication passes.
    if (static_cast<std::uint64_t>(plain.size()) != readU64(bytes, kPlainSizeOffset)) {
        throw std::runtime_error("Secure container size mismatch");
    }
    return plain;
}

std::vector<std::uint8_t> readAssetFile(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload never throws; a path that cannot be examined reads as not a regular
    // file.
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw std::runtime_error("Cannot open asset: " + path.string());
    }
    // Opening at the end makes tellg the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("Cannot open asset: " + path.string());
    const std::streamoff end = in.tellg();
    if (end < 0) throw std::runtime_error("Cannot size asset");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end));
    in.seekg(0, std::ios::beg);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Reading zero bytes from an empty file is never reported as a short read.
    if (!in && !bytes.empty()) throw std::runtime_error("Short asset read");
    return bytes;
}

std::vector<std::uint8_t> loadAssetBytes(const std::filesystem::path& path, std::string_view logicalName) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // An error while examining the path counts as no plain file, so the container is tried
    // instead; a path that exists but is not a regular file, such as a directory, reaches
    // readAssetFile and throws.
    const bool exists = !ec && status.type() != std::filesystem::file_type::not_found;
    if (exists) return readAssetFile(path);

    // The container is read before the key, so a missing container throws without any key being
    // loaded.
    const auto container = readAssetFile(containerPath(path));
    ContainerKey key;
    // The key is read from the settings on each call; its destructor wipes it when this function
    // returns or throws.
    loadContainerKey(key);
    return openSecureContainer(container, key.bytes, logicalName);
}

} // namespace halvek
