// The program-wide game loop hook.
#include "render/api/GameLoopHook.h"

#include <atomic>

namespace halvek {
namespace {
std::atomic<GameLoopRunner> gRunner{nullptr};
} // namespace

void installGameLoopRunner(GameLoopRunner runner) { gRunner.store(runner); }

GameLoopRunner installedGameLoopRunner() { return gRunner.load(); }

} // namespace halvek
