// Asset bytes by path, from the plain file or from its encrypted ".hsec"
// container (AES-256-GCM, bound to a logical name).
//
// Container layout, integers little-endian:
//   0  magic "HVKSEC01"        8  version u32 (1)       12 unused u32
//   16 plaintext size u64      24 nonce (12 bytes)      36 key fingerprint (16 bytes,
//   52 name length N u32       56 name (N bytes)           SHA-256 of the key)
//   56+N tag (16 bytes)        72+N ciphertext (same length as the plaintext)
// The header up to and including the name is the authenticated data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace halvek {

inline constexpr std::size_t kSecureKeySize = 32;
inline constexpr std::size_t kSecureNonceSize = 12;
inline constexpr std::size_t kSecureTagSize = 16;
inline constexpr std::size_t kSecureFingerprintSize = 16;
inline constexpr std::size_t kSecureHeaderSize = 56; // bytes before the name
inline constexpr std::size_t kSecureMinimumSize = 72; // header + tag with an empty name

using SecureKeyBytes = std::array<std::uint8_t, kSecureKeySize>;

// The plain file's bytes when it exists, else the plaintext of "<path>.hsec"
// opened under the configured key (see ContainerKey.h). Throws std::runtime_error.
std::vector<std::uint8_t> loadAssetBytes(const std::filesystem::path& path, std::string_view logicalName);

// The whole file; an empty file gives an empty vector. Anything but a regular
// file throws "Cannot open asset: <path>". Throws std::runtime_error.
std::vector<std::uint8_t> readAssetFile(const std::filesystem::path& path);

// Validates, authenticates and decrypts a container. An empty expectedName
// accepts any stored name. Throws std::runtime_error.
std::vector<std::uint8_t> openSecureContainer(std::span<const std::uint8_t> bytes, const SecureKeyBytes& key,
                                              std::string_view expectedName);

// AES-256-GCM decryption; throws when authentication fails.
std::vector<std::uint8_t> aesGcmCrypt(std::span<const std::uint8_t> ciphertext, const SecureKeyBytes& key,
                                      std::span<const std::uint8_t, kSecureNonceSize> nonce,
                                      std::span<const std::uint8_t> aad,
                                      std::span<const std::uint8_t, kSecureTagSize> tag);

// SHA-256 of the bytes.
std::array<std::uint8_t, 32> sha256Digest(std::span<const std::uint8_t> bytes);

// Throws "<step> failed, NTSTATUS <status>" when status is negative. The
// crypto steps report -1, or the negated OpenSSL error code when one is queued.
void checkNtStatus(long long status, std::string_view step);

} // namespace halvek
