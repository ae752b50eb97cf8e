// The one ear of the mix: spatial voices are attenuated and panned relative to it.
#pragma once

#include <glm/vec3.hpp>

namespace halvek {

struct AudioListener {
    glm::vec3 position{0.0f, 0.0f, 0.0f};
    glm::vec3 forward{0.0f, 0.0f, 1.0f};
    glm::vec3 up{0.0f, 1.0f, 0.0f}; // kept for callers; the mix ignores it
};

} // namespace halvek
