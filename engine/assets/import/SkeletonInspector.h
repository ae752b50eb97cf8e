// Reads just the bone hierarchy and animation clip count of a rigged model
// (FBX, glTF, GLB) for the model editor. Never throws: a failure comes back as
// a message text in the result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halvek {

struct SkeletonBone {
    std::string name;
    std::int32_t parent = -1; // index in SkeletonInfo::bones of the nearest bone ancestor
};

struct SkeletonInfo {
    std::vector<SkeletonBone> bones; // in discovery order
    std::uint64_t clipCount = 0;
    std::string message;             // empty on success
};

class SkeletonInspector {
public:
    static SkeletonInfo load(const std::filesystem::path& path);
};

} // namespace halvek
