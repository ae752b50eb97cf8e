// A temporary asset folder for the benchmarks: `top` folders of `sub`
// folders of `files` files each, named "item<n>" with the extensions taken in
// turn. Made once, removed with the object.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvek::bench {

class AssetFolderTree {
public:
    AssetFolderTree(int top, int sub, int files, const std::vector<std::string>& extensions) {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvek-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = std::filesystem::path(pattern) / "assets";
        for (int t = 0; t < top; ++t) {
            for (int s = 0; s < sub; ++s) {
                const std::filesystem::path folder = this->folder(t, s);
                std::filesystem::create_directories(folder);
                for (int file = 0; file < files; ++file)
                    std::ofstream(folder / ("item" + std::to_string(file) + extensions[file % extensions.size()]))
                        << file;
            }
        }
    }
    ~AssetFolderTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_.parent_path(), ec);
    }
    AssetFolderTree(const AssetFolderTree&) = delete;
    AssetFolderTree& operator=(const AssetFolderTree&) = delete;

    // The asset folder, inside a temporary folder of its own.
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path folder(int top, int sub) const {
        return root_ / ("pack" + std::to_string(top)) / ("set" + std::to_string(sub));
    }

private:
    std::filesystem::path root_;
};

} // namespace halvek::bench
