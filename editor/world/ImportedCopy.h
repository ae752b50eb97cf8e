// A model the import copied into the project's imported folder, remembered
// until its import ends: a refused model's copy is removed again, unless a
// file stood at that name before the import.
#pragma once

#include <sys/types.h>

namespace halvek {

struct ImportedCopy {
    bool madeByImport = false;  // no file stood at the name before
    dev_t device = 0;           // the copy as written, so that only it is removed
    ino_t inode = 0;
};

} // namespace halvek
