// Waiting for a condition that is expected to hold soon: a short stretch of
// busy polling, then polling that yields the core to any other thread that
// is ready to run, until a limit after which the caller goes to sleep.
#pragma once

#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace halvek {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Polls `ready` until it holds or `limit` has passed; true when it held.
// The first `busy` of it spins without giving the core away.
template <typename Ready>
bool pollFor(std::chrono::microseconds limit, Ready&& ready,
             std::chrono::microseconds busy = std::chrono::microseconds(20)) {
    const auto start = std::chrono::steady_clock::now();
    bool spinning = true;
    for (unsigned spin = 1;; ++spin) {
        if (ready()) return true;
        if (spinning) {
            cpuRelax();
        } else {
            std::this_thread::yield();
        }
        if ((spin & 31u) == 0) {
            const auto waited = std::chrono::steady_clock::now() - start;
            if (waited >= limit) return ready();
            spinning = waited < busy;
        }
    }
}

} // namespace halvek
