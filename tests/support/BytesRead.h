// How many bytes this process has read through read() and its kin so far, from
// /proc/self/io: a test that feeds a reader a far larger file than it may
// read sees from the difference whether the reader stopped at its bound.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace halvek::test {

inline std::uint64_t bytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

}  // namespace halvek::test
