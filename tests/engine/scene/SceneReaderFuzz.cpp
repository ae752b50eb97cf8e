// Fuzz entry for the scene reader: any input may be rejected, but only with the
// reader's own exceptions (runtime_error for the file, invalid_argument and
// out_of_range for number fields). Anything else aborts, and so does a scene
// whose written text cannot be read back.
#include "engine/scene/SceneFormat.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<halvek::Scene> scene;
    try {
        scene = halvek::readSceneText(text, "fuzz.fwscene");
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    } catch (const std::runtime_error&) {
    } catch (...) {
        std::abort();
    }
    if (!scene) return 0;
    try {
        (void)halvek::readSceneText(halvek::writeSceneText(*scene), "again.fwscene");
    } catch (...) {
        std::abort();
    }
    return 0;
}
