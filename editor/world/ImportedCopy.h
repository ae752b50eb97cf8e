// A model the import copied into the project's imported folder, remembered
// until its import ends: a refused model's copy is removed again, and a file
// that stood at that name before the import is put back. That file is kept
// meanwhile under a second link, ".<name>.before-import" beside it. The
// files a .gltf names beside itself are copied with it, each remembered the
// same way, and go or stay with it.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>
#include <time.h>

namespace halvek {

struct ImportedCopy {
    bool madeByImport = false;  // no file stood at the name before
    dev_t device = 0;           // the copy as written, so that only it is removed
    ino_t inode = 0;
    std::string keptAs;  // the earlier file's second name; empty when none was kept
    // A .gltf's buffers and images copied with it, by path (each with its own
    // record), and the folders made for them, outermost first.
    std::vector<std::string> companions;
    std::vector<std::string> madeFolders;
    // The file it was copied from, as it was then: asked for again unchanged
    // while its import runs, the import goes on rather than starting over.
    dev_t sourceDevice = 0;
    ino_t sourceInode = 0;
    off_t sourceSize = -1;
    struct timespec sourceModified {};
};

} // namespace halvek
