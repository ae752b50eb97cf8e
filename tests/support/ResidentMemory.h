// This process's resident memory, from /proc/self/status: a test that feeds a
// reader a file claiming far more than it holds sees from the peak whether the
// reader kept within its bound.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace halvek::test {

// "VmRSS" (resident now) or "VmHWM" (the peak since resetPeakMemory()), in
// bytes, of this process or of the one `process` names ("self" or a pid).
inline std::uint64_t residentBytes(const std::string& field, const std::string& process = "self") {
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    ADD_FAILURE() << field << " not in /proc/" << process << "/status";
    return 0;
}

// Starts a new peak from the memory resident now.
inline void resetPeakMemory(const std::string& process = "self") {
    std::ofstream("/proc/" + process + "/clear_refs") << "5";
}

}  // namespace halvek::test
