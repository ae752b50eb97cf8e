// Files for fuzz entries: a folder of this process, removed when the process
// ends, for readers that take a path or a project root, and the input written
// to a file of a given name there (replacing the last input).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace halvek::test {

inline const std::filesystem::path& fuzzWorkFolder() {
    struct Folder {
        std::filesystem::path path;
        Folder() : path(std::filesystem::temp_directory_path() / ("halvek_fuzz_" + std::to_string(getpid()))) {
            std::filesystem::create_directories(path);
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

inline std::filesystem::path writeFuzzInput(const char* name, const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = fuzzWorkFolder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

} // namespace halvek::test
