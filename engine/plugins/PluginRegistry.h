// The list of optional plugins installed beside the editor, read from the
// "plugin.halvek" manifest of each immediate sub-folder of the plugins folder.
// It only describes plugins: nothing is loaded or run, and the enabled flag
// lives in memory only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace halvek {

enum class PluginType : std::uint32_t {
    RenderUpscaler = 0, // "render_upscaler"
    Platform = 1,       // "platform"
    Tool = 2,           // "tool"
    Integration = 3,    // "integration"
    Unknown = 4,        // anything else, or absent
};

enum class PluginDistribution : std::uint32_t {
    OptionalVendor = 0,      // anything else, or absent
    FirstPartyOptional = 1,  // "first_party_optional"
    EngineEmbedded = 2,      // "engine_embedded"
};

const char* pluginTypeLabel(PluginType type);
const char* pluginDistributionLabel(PluginDistribution distribution);

// The enumeration a manifest text names (matched exactly).
PluginType pluginTypeFromText(std::string_view text);
PluginDistribution pluginDistributionFromText(std::string_view text);

struct PluginInfo {
    std::string id;
    std::string name;
    std::string vendor;
    std::string version;
    PluginType type = PluginType::Unknown;
    PluginDistribution distribution = PluginDistribution::OptionalVendor;
    std::string license;
    std::filesystem::path folder;
    std::filesystem::path entry; // runtime file, relative to folder; empty when none
    bool hasId = false;
    bool enabled = true;
    bool runtimePresent = false;
    std::string status; // "Ready" or "Runtime missing"
};

class PluginRegistry {
public:
    // Rebuilds the list from root's immediate sub-folders, sorted by id. A
    // missing or unlistable root gives an empty list. A failure while moving to
    // the next entry throws std::filesystem::filesystem_error
    // "directory_iterator::operator++", leaving the plugins found so far, unsorted.
    void scan(const std::filesystem::path& root);

    // Sets enabled of the first plugin with this id; false when none has it.
    bool setEnabled(std::string_view id, bool enabled);

    const std::vector<PluginInfo>& plugins() const { return plugins_; }

private:
    std::vector<PluginInfo> plugins_;
};

} // namespace halvek
