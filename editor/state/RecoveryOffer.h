// A recovery file of the open scene found at start (written when an earlier
// run ended without the user saving), offered until the user says what
// becomes of it: open it, keep it for later, or delete it.
#pragma once

#include <filesystem>

namespace halvek {

struct RecoveryOffer {
    std::filesystem::path file;  // the newest recovery file of the scene
    std::filesystem::path note;  // the note naming its scene, when it has one
    // The question is to be opened in the next frame.
    bool ask = true;
};

} // namespace halvek
