// A model the import copied into the project's imported folder, remembered
// until its import ends: a refused model's copy is removed again, and a file
// that stood at that name before the import is put back. That file is kept
// meanwhile under a second link, ".<name>.before-import" beside it.
#pragma once

#include <string>

#include <sys/types.h>

namespace halvek {

struct ImportedCopy {
    bool madeByImport = false;  // no file stood at the name before
    dev_t device = 0;           // the copy as written, so that only it is removed
    ino_t inode = 0;
    std::string keptAs;  // the earlier file's second name; empty when none was kept
};

} // namespace halvek
