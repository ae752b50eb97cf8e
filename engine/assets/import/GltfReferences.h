// The files a .gltf document names beside itself: the uris of its buffers and
// images that are not data: uris, as the paths they name relative to the
// document's folder. A .gltf exported with a separate .bin and texture files
// only imports when those files travel with it.
//
// The text is followed as it is read, never built into a document: memory
// stays at a 1 MiB slice of the file plus the paths found (a string is kept
// only while it may be a uri that counts; an embedded buffer is passed over
// where it lies), nesting is counted (at most kModelMaxNesting) and the file
// is read at most once, up to the model import budget.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace halvek {

// Most files one .gltf may name beside itself.
constexpr std::size_t kMaxGltfReferencedFiles = 1024;

struct GltfReferences {
    // Each named file once, in the order first named: decoded as
    // percentDecodedUri() says, relative, "/"-separated, without "." or
    // empty parts. The text is read as the importer's JSON parser reads it:
    // a UTF-8 byte-order mark in front is passed over, and of a key given
    // twice in one object only the last counts.
    std::vector<std::string> files;
    // Why the references cannot be followed, as an importer says it (for
    // modelRefusalText); empty when they can. A uri that is absolute, has a
    // scheme other than data:, or climbs out with ".." is refused, not left
    // out, as the model would not import as it was made without it.
    std::string refusal;
};

// The references of the JSON text. Text that is not a well-formed glTF
// document gives no files and no refusal: the importer says what is wrong
// with it. So does a document of a kind the importer does not read
// (GltfUnreadKinds), whatever files it names: the importer says what it is
// before it looks for them. `cancel`, when set, ends the scan early (no files, no refusal).
GltfReferences gltfReferencesOfText(std::string_view json, const std::atomic<bool>* cancel = nullptr);

// The same, read from the file: a regular file only, read once through one
// descriptor. A file larger than the model import budget, or one that cannot
// be read, is refused.
GltfReferences gltfReferencesOfFile(const std::filesystem::path& file, const std::atomic<bool>* cancel = nullptr);

// A uri decoded as the importer (tinygltf) decodes it before it opens the
// file: "+" is a space, and "%" with the two characters after it is one byte
// (a character that is not a hex digit counts as 0); a "%" with fewer than
// two characters after it stays.
std::string percentDecodedUri(std::string_view uri);

} // namespace halvek
