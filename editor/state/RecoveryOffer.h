// A recovery file of a scene of the project (written when an earlier run
// ended without the user saving), found at start or when its scene is
// opened, offered until the user says what becomes of it: open it, keep it
// for later, or delete it.
#pragma once

#include <filesystem>

namespace halvek {

struct RecoveryOffer {
    std::filesystem::path file;   // the recovery file
    std::filesystem::path note;   // the note naming its scene, when it has one
    std::filesystem::path scene;  // the scene file it belongs to
    // Offered because it was kept for later, though not newer than its scene's file.
    bool kept = false;
    // The question is to be opened in the next frame.
    bool ask = true;
};

} // namespace halvek
