// The key that opens encrypted asset containers, taken from the settings
// HALVEK_ASSET_KEY (64 hex digits) or HALVEK_ASSET_KEY_FILE (a file holding them).
#pragma once

#include "engine/assets/SecureAssetContainer.h"

#include <string_view>

namespace halvek {

// Holds the 32 key bytes and wipes them when it goes away. Never copied.
struct ContainerKey {
    SecureKeyBytes bytes{};

    ContainerKey() = default;
    ~ContainerKey();
    ContainerKey(const ContainerKey&) = delete;
    ContainerKey& operator=(const ContainerKey&) = delete;
};

// Fills the key from HALVEK_ASSET_KEY, else from the file named by
// HALVEK_ASSET_KEY_FILE. Throws std::runtime_error "Secure container key not
// configured" when neither is set, and a message naming the setting (never the
// key) when the value is malformed or the file cannot be read.
void loadContainerKey(ContainerKey& key);

// Parses 64 hex digits (blanks, tabs, CR and LF around them are allowed) into
// the key; false when the text is anything else.
bool parseContainerKeyHex(std::string_view text, ContainerKey& key);

} // namespace halvek
