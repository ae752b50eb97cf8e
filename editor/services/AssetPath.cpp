// Asset paths of a scene resolved against the engine root.
#include "editor/services/AssetPath.h"

namespace halvek {

std::filesystem::path resolveAssetPath(const std::filesystem::path& engineRoot, std::string_view path) {
    if (path.empty()) return {};
    std::filesystem::path file(path);
    if (file.is_relative() && !engineRoot.empty()) file = engineRoot / file;
    return file.lexically_normal();
}

} // namespace halvek
