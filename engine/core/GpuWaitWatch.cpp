// The process's GPU wait record and the mark that fills it.
#include "engine/core/GpuWaitWatch.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <thread>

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

std::chrono::seconds gpuStallLimitFor(double load, unsigned cores) {
    const double perCore = cores > 0 && std::isfinite(load) ? load / cores : 1.0;
    const double seconds = static_cast<double>(kGpuStallLimit.count()) * std::max(1.0, perCore);
    return std::chrono::seconds(static_cast<std::int64_t>(
        std::ceil(std::min(seconds, static_cast<double>(kGpuStallLimitMost.count())))));
}

std::chrono::seconds gpuStallLimit() {
    double load = 0.0;
    if (getloadavg(&load, 1) != 1) return kGpuStallLimit;
    return gpuStallLimitFor(load, std::thread::hardware_concurrency());
}

std::chrono::nanoseconds gpuWaitGiveUp() {
    return gpuStallLimit() + kGpuWaitGiveUpAfterStall;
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
