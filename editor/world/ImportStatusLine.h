// What the status line says of imports the user waits for while they take
// long: a copy that has run longer than a moment shows how far it is
// ("Copying tree.bin: 340 of 1,200 MB"), and an import that has run past
// kImportQuietFor says, every second, how long it has run. Another message
// on the line stands for kOtherMessageStands before the next word on an
// import takes its place. Once there is no more to say (a copy has ended and
// its import runs on quietly), the line says again what the import put there
// as it began ("Importing model: ..."), unless another message came since.
// These words stand on the status line only: the Output tab keeps an
// import's start and end, not each step between.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "editor/world/ImportCopy.h"

namespace halvek {

struct EditorState;

inline constexpr std::chrono::milliseconds kCopyMoment{500};
inline constexpr std::chrono::seconds kImportQuietFor{10};
inline constexpr std::chrono::seconds kOtherMessageStands{5};

struct ImportStatusLine {
    std::string shown;  // what it put on the line last
    std::string opened; // the import's own opening text it took the place of
    std::string other;  // another message met on the line, and since when
    std::chrono::steady_clock::time_point otherSince{};
};

// "Copying tree.bin: 340 of 1,200 MB", the bytes of the whole import; with
// "file 416 of 1,000, " ahead of them when it copies more than one file
// ("Copying scene.bin: file 416 of 1,000, 12 of 36 MB").
std::string copyProgressText(const ImportCopyProgress& progress);

// "Still importing tree.gltf: 42 s so far".
std::string importRunningText(const std::string& path, std::chrono::seconds ran);

// "1,200": the number with its thousands grouped.
std::string groupedNumber(std::uint64_t value);

// Says how the oldest waiting import goes (dropped, over MCP, or placed from
// the asset list), at `now`. Once per frame.
void sayImportProgress(EditorState& state, std::chrono::steady_clock::time_point now);

} // namespace halvek
