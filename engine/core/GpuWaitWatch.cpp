// The process's GPU wait record and the mark that fills it.
#include "engine/core/GpuWaitWatch.h"

#include <time.h>

namespace halvek {

GpuWaitState& gpuWaitState() {
    static GpuWaitState state;
    return state;
}

std::int64_t monotonicNowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

GpuWaitMark::GpuWaitMark(const char* what) {
    GpuWaitState& state = gpuWaitState();
    // The first wait in claims the record (a worker GPU's half may wait
    // beside the main thread); the watchdog reads its start.
    std::int64_t none = 0;
    if (!state.waitingSinceNs.compare_exchange_strong(none, monotonicNowNs())) return;
    outermost_ = true;
    state.waitingFor.store(what);
}

GpuWaitMark::~GpuWaitMark() {
    if (outermost_) gpuWaitState().waitingSinceNs.store(0);
}

} // namespace halvek
