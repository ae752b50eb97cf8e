// What a worker's record may make in the editor. Every list of the record is
// charged at what it becomes in memory before any of it is built, and a
// record over these is refused with a message, so that reading an answer
// costs no more than the largest model the import budget admits.
#pragma once

#include <cstdint>
#include <string>

#include "engine/assets/import/ModelImportLimits.h"

namespace halvek {

// Bones of one skin (and of a skeleton listing): weight painting names a
// bone by a 16-bit index, so a skin past this could not be painted whole.
constexpr std::uint64_t kImportRecordMostBones = 65'536;

// Material names of one model.
constexpr std::uint64_t kImportRecordMostNames = 65'536;

// What the bones and the names may take together: each bone record, each
// name's string and each text too long for the string's own buffer, with
// the allocator's overhead.
constexpr std::uint64_t kImportRecordNamesBudget = std::uint64_t{32} << 20;

// The longest failure message kept; the rest of a longer one is dropped.
constexpr std::uint64_t kImportRecordLongestMessage = 4096;

// Vertices, indices and per-triangle materials are held to the import budget
// (kModelImportBudget), as the importers hold them.

} // namespace halvek
