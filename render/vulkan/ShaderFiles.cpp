// Shader file lookup and loading.
#include "render/vulkan/ShaderFiles.h"

#include <cstring>
#include <stdexcept>
#include <system_error>

#include "engine/assets/SecureAssetContainer.h"
#include "platform/window/PlatformWindow.h"

#ifndef HALVEK_DEVELOPER_SHADER_DIR
// Used when the build defines no folder. As a relative path, it is resolved against the working
// directory.
#define HALVEK_DEVELOPER_SHADER_DIR "shaders"
#endif

namespace halvek {

std::filesystem::path developerShaderFolder() { return std::filesystem::path(HALVEK_DEVELOPER_SHADER_DIR); }

// The base path's shaders folder wins when either the plain file or the same name plus ".hsec"
// exists there. The plain path is returned in both cases. Otherwise the developer folder is
// returned without checking that the file exists.
std::filesystem::path resolveShaderPathIn(const std::optional<std::string>& basePath, const std::string& name) {
    if (basePath) {
        const std::filesystem::path candidate = std::filesystem::path(*basePath) / "shaders" / name;
        // Passing an error code keeps exists from throwing; an error counts as the file being
        // absent.
        std::error_code ec;
        std::filesystem::path encrypted = candidate;
        encrypted += ".hsec";
        if (std::filesystem::exists(candidate, ec) || std::filesystem::exists(encrypted, ec)) return candidate;
    }
    return developerShaderFolder() / name;
}

std::filesystem::path resolveShaderPath(const std::string& name) {
    return resolveShaderPathIn(platform::basePath(), name);
}

std::vector<std::uint32_t> loadShaderFile(const std::filesystem::path& path) {
    const std::string logicalName = (std::filesystem::path("shaders") / path.filename()).generic_string();
    const std::vector<std::uint8_t> bytes = loadAssetBytes(path, logicalName);
    if (bytes.empty() || bytes.size() % 4 != 0) throw std::runtime_error("Invalid SPIR-V size: " + path.string());
    std::vector<std::uint32_t> words(bytes.size() / 4);
    // Copied rather than reinterpreted, so the byte buffer's alignment does not matter; words keep
    // the file's byte order.
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

} // namespace halvek
