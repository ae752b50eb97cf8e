// Xlib's I/O error handler, which runs when the display connection is lost.
#include "platform/window/DisplayLoss.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include <X11/Xlib.h>
#include <unistd.h>

namespace halvek::platform {

namespace {
std::function<void()>& lastWordsSlot() {
    static std::function<void()> lastWords;
    return lastWords;
}

int onIoError(Display*) {
    // Last words that touch the display again come back here: they are not run twice.
    static std::atomic<bool> running{false};
    if (!running.exchange(true) && lastWordsSlot()) lastWordsSlot()();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(kDisplayLostExitCode);
}
} // namespace

void onDisplayLost(std::function<void()> lastWords) {
    lastWordsSlot() = std::move(lastWords);
    XSetIOErrorHandler(onIoError);
}

} // namespace halvek::platform
