// This process's resident memory for the benchmarks, from /proc/self/status:
// what is resident now and the peak since the last reset.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace halvek::bench {

// "VmRSS" (resident now) or "VmHWM" (the peak since resetPeakMemory()), in
// bytes; 0 when the field is not there.
inline std::uint64_t residentBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

// Starts a new peak from the memory resident now.
inline void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

} // namespace halvek::bench
