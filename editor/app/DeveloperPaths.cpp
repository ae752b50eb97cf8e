// The developer source tree the editor falls back to, fixed at build time.
#include "editor/app/StartUp.h"

#ifndef HALVEK_DEVELOPER_SOURCE_ROOT
#define HALVEK_DEVELOPER_SOURCE_ROOT "."
#endif

namespace halvek {

std::filesystem::path developerSourceRoot() {
    return HALVEK_DEVELOPER_SOURCE_ROOT;
}

std::filesystem::path developerScenePath() {
    return developerSourceRoot() / "games" / "ferrowind" / "scenes" / "dev.fwscene";
}

} // namespace halvek
