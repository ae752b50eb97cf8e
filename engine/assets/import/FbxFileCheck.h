// Checks an FBX file's bytes before the FBX library reads them. A binary file
// is walked record by record: every offset must stay inside its record and the
// file, records may nest at most kModelMaxNesting deep, and every array must be
// one its bytes can hold (stored raw: no more bytes than are present; deflated:
// no more than kDeflateMaxRatio output bytes per compressed byte), with all
// arrays together within kModelImportBudget. An ASCII file may nest its { }
// scopes at most kModelMaxNesting deep. Time is linear in the bytes; nothing
// is allocated.
#pragma once

#include <string>
#include <string_view>

namespace halvek {

// Throws std::runtime_error with an English message ending in fileName when
// the file is refused.
void checkFbxFile(std::string_view bytes, const std::string& fileName);

} // namespace halvek
