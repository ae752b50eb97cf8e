// Fuzz entry for the encrypted container reader, opened with a fixed test key.
// The first byte picks the mode:
//  even  the rest is a container as read from disk (a stored name is expected
//        when bit 1 is set);
//  odd   the rest describes a sound container (version, name, plaintext) that
//        is written with the test key, then has one byte changed when the
//        fourth byte says so. An untouched container must open to its
//        plaintext, and any changed byte must make it fail.
// The reader may only throw std::runtime_error; anything else aborts. The key
// text parser takes the same bytes and must never throw.
#include "engine/assets/ContainerKey.h"
#include "engine/assets/SecureAssetContainer.h"
#include "SecureContainerWriter.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void check(bool ok) {
    if (!ok) std::abort();
}

std::optional<Bytes> open(const Bytes& container, std::string_view expectedName) {
    static const halvek::SecureKeyBytes key = halvek::test::testKey();
    try {
        return halvek::openSecureContainer(container, key, expectedName);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    } catch (...) {
        std::abort();
    }
}

void fuzzRawContainer(std::uint8_t mode, const std::uint8_t* data, std::size_t size) {
    const Bytes container(data, data + size);
    const std::optional<Bytes> plain = open(container, (mode & 2) ? "textures/rock.png" : "");
    if (plain) check(container.size() >= halvek::kSecureMinimumSize + plain->size());
}

void fuzzWrittenContainer(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return;
    halvek::test::ContainerRecipe recipe;
    recipe.key = halvek::test::testKey();
    recipe.version = data[0] < 16 ? data[0] : 1;
    const std::size_t tamperAt = data[1];  // 0: untouched, else the byte (wrapped) to change
    const std::size_t nameLength = data[2];
    data += 3;
    size -= 3;
    const std::size_t take = nameLength < size ? nameLength : size;
    recipe.logicalName.assign(reinterpret_cast<const char*>(data), take);
    recipe.plaintext.assign(reinterpret_cast<const char*>(data + take), size - take);

    Bytes container = halvek::test::writeSecureContainer(recipe);
    if (tamperAt != 0) container[tamperAt % container.size()] ^= 0x5a;
    const std::optional<Bytes> plain = open(container, recipe.logicalName);
    if (tamperAt != 0 || recipe.version != 1) {
        check(!plain);
    } else {
        check(plain && std::string(plain->begin(), plain->end()) == recipe.plaintext);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    try {
        halvek::ContainerKey key;
        if (halvek::parseContainerKeyHex(std::string_view(reinterpret_cast<const char*>(data), size), key)) {
            check(size >= 2 * halvek::kSecureKeySize);
        }
        if (data[0] % 2 == 0) {
            fuzzRawContainer(data[0], data + 1, size - 1);
        } else {
            fuzzWrittenContainer(data + 1, size - 1);
        }
    } catch (...) {
        std::abort();
    }
    return 0;
}
