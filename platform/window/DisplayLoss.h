// The end of the connection to the X display (the X server ended or went
// away). Xlib's own handler prints "XIO: fatal IO error" and exits at once;
// the handler installed here first gives the program its last words, such as
// keeping unsaved work. X types stay inside platform/.
#pragma once

#include <functional>

namespace halvek::platform {

// The exit code of a run ended by the loss of the display, as Xlib's own.
inline constexpr int kDisplayLostExitCode = 1;

// From now on a lost display connection runs `lastWords` once, on the thread
// that found the loss (the one that talks to the display: the main thread),
// then ends the process with kDisplayLostExitCode. Xlib allows nothing else:
// the connection is gone and its handler must not return.
void onDisplayLost(std::function<void()> lastWords);

} // namespace halvek::platform
