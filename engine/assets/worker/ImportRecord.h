// The record a model import worker hands back to the editor: an imported mesh,
// a skeleton listing or the importer's failure, written to a descriptor and
// read back with every count checked against the bytes actually there.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "engine/assets/import/MeshAsset.h"
#include "engine/assets/import/TextureAsset.h"
#include "engine/assets/import/SkeletonInspector.h"

namespace halvek {

// What the importer said when it threw; the editor shows it as it stands.
struct ImportFailureText {
    std::string message;
};

// A decoded image comes back in sealed memory (SealedPixels.h), never as a
// record; it is kept here once the editor has read it.
using ImportRecord = std::variant<MeshAsset, SkeletonInfo, ImportFailureText, TextureAsset>;

// Each writes one whole record at the descriptor's current position; a
// failed write throws std::system_error. A mesh or skeleton with more bones
// or names than a record may hold (ImportRecordLimits.h) is written as the
// failure the reader would make of it.
void writeMeshRecord(int fd, const MeshAsset& mesh);
void writeSkeletonRecord(int fd, const SkeletonInfo& skeleton);
void writeFailureRecord(int fd, const std::string& message);

// Reads the record held in the first `size` bytes of `fd` (from offset 0),
// through one mapping once the descriptor is sealed against change (a memfd
// made with MFD_ALLOW_SEALING); a descriptor that cannot be sealed is
// charged through windowed reads first and then read in one go into a
// private copy (twice the memory of a mapping). Every list is first charged at what it will take in memory, bones and
// names included, and nothing is built for a record over its limits
// (ImportRecordLimits.h); indices past the vertices and joints past the
// bones are refused too. Those refusals come back as ImportFailureText with
// a message for the user; a failure message is cut to
// kImportRecordLongestMessage. Safe to call on any thread. A count that claims more than is left, a bone
// parent outside the list, trailing bytes or a short read throw
// std::runtime_error "Damaged import record". The mesh's name is left empty
// for the caller to set.
ImportRecord readImportRecord(int fd, std::uint64_t size);

} // namespace halvek
