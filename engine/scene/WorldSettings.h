// Sky, sun, moon, stars and world bounds of a scene. The field order is the
// order of the values on a scene file's world line.
#pragma once

#include <glm/glm.hpp>
#include <string>

namespace halvek {

struct WorldSettings {
    bool skyEnabled = true;
    bool dayNightCycle = true;
    float timeOfDayHours = 12.0f;
    float dayLengthMinutes = 20.0f;
    float sunIntensity = 1.0f;
    float ambientIntensity = 0.22f;
    glm::vec3 daySkyColor{0.18f, 0.36f, 0.62f};
    glm::vec3 nightSkyColor{0.006f, 0.01f, 0.025f};
    glm::vec3 horizonColor{0.55f, 0.28f, 0.12f};
    bool showSun = true;
    bool showMoon = true;
    bool showStars = true;
    float sunScale = 1.0f;
    float moonScale = 1.0f;
    float starBrightness = 1.0f;
    // Asset paths of the sky meshes; empty means the built-in model.
    std::string sunMesh;
    std::string moonMesh;
    std::string starMesh;
    float worldMinY = -2048.0f;
    float worldMaxY = 8192.0f;
    float killZ = -512.0f;
    bool respawnBelowKillZ = true;
};

} // namespace halvek
