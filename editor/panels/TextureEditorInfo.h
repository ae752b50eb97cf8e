// What the texture editor shows of its file, read once per path, size and
// modification time instead of on every frame the window is drawn.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace halvek {

struct TextureEditorInfo {
    std::filesystem::path path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    bool loaded = false;  // the fields below belong to path/size/modified
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t mipLevels = 0;
    std::string error;  // the importer's message, empty on success
};

} // namespace halvek
