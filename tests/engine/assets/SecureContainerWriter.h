// Test-only writer of encrypted asset containers (the engine only reads them).
#pragma once

#include "engine/assets/SecureAssetContainer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvek::test {

struct ContainerRecipe {
    std::string plaintext;
    std::string logicalName;
    SecureKeyBytes key{};
    std::array<std::uint8_t, kSecureNonceSize> nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::uint32_t version = 1;
    // Written into the header (and so authenticated) instead of the real size.
    std::optional<std::uint64_t> plaintextSizeField;
};

std::vector<std::uint8_t> writeSecureContainer(const ContainerRecipe& recipe);

// A fixed key for tests, and its 64-digit hex form.
SecureKeyBytes testKey(std::uint8_t seed = 0x40);
std::string keyHex(const SecureKeyBytes& key);

} // namespace halvek::test
