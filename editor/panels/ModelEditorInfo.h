// Summary of one model file as the model editor shows it, made on first display.
#pragma once

#include <cstdint>
#include <string>

#include <glm/vec3.hpp>

namespace halvek {

struct ModelEditorInfo {
    std::uint64_t vertexCount = 0;
    std::uint64_t triangleCount = 0;  // index count / 3
    glm::vec3 boundsMin{0.0f};
    glm::vec3 boundsMax{0.0f};
    std::string error;  // empty on success
};

} // namespace halvek
