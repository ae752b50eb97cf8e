// Asset paths of a scene: resolved against the engine root, and stored
// relative to it.
#include "editor/services/AssetPath.h"

#include <system_error>

namespace halvek {

namespace {
// The path made absolute against the working folder, without following links.
std::filesystem::path absoluteNormal(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    return (ec ? path : full).lexically_normal();
}
} // namespace

std::filesystem::path resolveAssetPath(const std::filesystem::path& engineRoot, std::string_view path) {
    if (path.empty()) return {};
    std::filesystem::path file(path);
    if (file.is_relative() && !engineRoot.empty()) file = engineRoot / file;
    return file.lexically_normal();
}

std::string storedAssetPath(const std::filesystem::path& engineRoot, const std::filesystem::path& file) {
    if (file.empty()) return {};
    const std::filesystem::path full = absoluteNormal(file);
    if (!engineRoot.empty()) {
        const std::filesystem::path relative = full.lexically_relative(absoluteNormal(engineRoot));
        // Empty when the two cannot be related (another drive), "." for the
        // root itself, a leading ".." for anything outside it.
        if (!relative.empty() && relative != "." && *relative.begin() != "..") return relative.generic_string();
    }
    return full.string();
}

} // namespace halvek
