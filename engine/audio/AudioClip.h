// A sound decoded and converted once to the engine's format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvek {

struct AudioClip {
    std::string name;
    std::vector<float> samples;  // interleaved stereo: left, right, ...
    std::uint64_t frameCount = 0; // samples.size() / 2
};

} // namespace halvek
