// The Build/Package window and the background packaging job.
#pragma once

#include <functional>
#include <thread>

namespace halvek {

struct EditorState;

// Shows the window; without a target folder the status line asks for one.
void openPackageWindow(EditorState& state);

// Starts the thread that runs a build; throws std::system_error when no
// thread can be started.
using PackageWorkerStarter = std::jthread (*)(std::function<void()> body);
std::jthread startPackageWorker(std::function<void()> body);

// Starts a build in the background when none runs and a target folder is
// set; otherwise does nothing. When the thread cannot be started the three
// shared values go back to idle and the status line says why.
void startEditorPackageBuild(EditorState& state, PackageWorkerStarter startWorker = startPackageWorker);

// The window, while it is open: target, options, start button, state,
// progress from the log's markers, and the log itself.
void drawPackageWindow(EditorState& state);

} // namespace halvek
