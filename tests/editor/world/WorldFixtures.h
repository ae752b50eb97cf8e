// Small asset files for the world tests.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace halvek::test {

// One triangle as OBJ text, its corners scaled by `size`.
inline std::string triangleObj(float size = 1.0f) {
    const std::string s = std::to_string(size);
    return "v 0 0 0\nv " + s + " 0 0\nv 0 " + s + " 0\nf 1 2 3\n";
}

// A 1x1 uncompressed 24-bit TGA.
inline std::string tinyTga() {
    std::string bytes(18, '\0');
    bytes[2] = 2;                         // uncompressed true colour
    bytes[12] = 1;                        // width
    bytes[14] = 1;                        // height
    bytes[16] = 24;                       // bits per pixel
    bytes += std::string("\x10\x20\x30", 3);
    return bytes;
}

} // namespace halvek::test
