// Joining the packaging worker at shutdown.
#include "editor/state/EditorPackageBuild.h"

#include <cstdio>

namespace halvek {

EditorPackageBuild::~EditorPackageBuild() {
    join();
}

void EditorPackageBuild::join() {
    if (!worker.joinable()) return;
    // Said only when the join is going to wait on a build still running.
    if (running.load()) {
        std::fprintf(stderr, "[Editor] waiting for the package build to finish\n");
        std::fflush(stderr);
    }
    // The stop request goes out before the join; joinable() is false afterwards, so a second call
    // returns at once.
    worker.request_stop();
    worker.join();
}

} // namespace halvek
