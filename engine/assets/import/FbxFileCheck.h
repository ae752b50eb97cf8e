// Checks an FBX file's bytes before the FBX library reads them, reading the
// format as the library does: a file whose first 18 bytes are "Kaydara FBX
// Binary" is binary whatever follows, and its records are walked as the
// library's tokenizer walks them (see BinaryWalk): every offset must stay
// inside its record and the file, each record's properties inside the
// property list length it states, records may nest at most kModelMaxNesting
// deep, and every array must be one its bytes can hold (stored raw: no more
// bytes than are present; deflated: no more than kDeflateMaxRatio output
// bytes per compressed byte), with all arrays together within
// kModelImportBudget, and the polygon corners of all meshes, at what each
// becomes (a vertex and an index), too. An ASCII file may nest its { } scopes at most
// kModelMaxNesting deep. Time is linear in the bytes; nothing is allocated.
#pragma once

#include <string>
#include <string_view>

namespace halvek {

// Throws std::runtime_error with an English message ending in fileName when
// the file is refused.
void checkFbxFile(std::string_view bytes, const std::string& fileName);

} // namespace halvek
