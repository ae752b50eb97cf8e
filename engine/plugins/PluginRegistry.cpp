// Scanning the plugins folder for manifests.
#include "engine/plugins/PluginRegistry.h"

#include "engine/plugins/PluginManifest.h"

#include <algorithm>
#include <system_error>

namespace halvek {

namespace fs = std::filesystem;

const char* pluginTypeLabel(PluginType type) {
    switch (type) {
    case PluginType::RenderUpscaler: return "Render / Upscaler";
    case PluginType::Platform: return "Platform";
    case PluginType::Tool: return "Tool";
    case PluginType::Integration: return "Integration";
    // Unknown breaks out to the shared return below, which also covers any value outside the
    // enumerators.
    case PluginType::Unknown: break;
    }
    return "Unknown";
}

const char* pluginDistributionLabel(PluginDistribution distribution) {
    switch (distribution) {
    case PluginDistribution::FirstPartyOptional: return "First-party optional";
    case PluginDistribution::EngineEmbedded: return "Embedded";
    // OptionalVendor, and any value outside the enumerators, reach the return below.
    case PluginDistribution::OptionalVendor: break;
    }
    return "Optional vendor plugin";
}

PluginType pluginTypeFromText(std::string_view text) {
    if (text == "render_upscaler") return PluginType::RenderUpscaler;
    if (text == "platform") return PluginType::Platform;
    if (text == "tool") return PluginType::Tool;
    if (text == "integration") return PluginType::Integration;
    return PluginType::Unknown;
}

// Unmatched text, including the empty value of a missing key, gives OptionalVendor, the same as
// PluginInfo's default.
PluginDistribution pluginDistributionFromText(std::string_view text) {
    if (text == "first_party_optional") return PluginDistribution::FirstPartyOptional;
    if (text == "engine_embedded") return PluginDistribution::EngineEmbedded;
    return PluginDistribution::OptionalVendor;
}

namespace {

// A manifest that cannot be opened yields empty strings throughout, so hasId is false and scan
// drops the plugin.
PluginInfo readPlugin(const fs::path& folder, const fs::path& manifestPath) {
    const PluginManifest manifest = parsePluginManifest(manifestPath);
    PluginInfo info;
    info.folder = folder;
    info.id = manifestValue(manifest, "id");
    info.name = manifestValue(manifest, "name");
    info.vendor = manifestValue(manifest, "vendor");
    info.version = manifestValue(manifest, "version");
    info.license = manifestValue(manifest, "license");
    info.type = pluginTypeFromText(manifestValue(manifest, "type"));
    info.distribution = pluginDistributionFromText(manifestValue(manifest, "distribution"));
    info.entry = fs::path(manifestValue(manifest, "entry"));
    // A missing or unrecognised value keeps the plugin enabled.
    info.enabled = parseBool(manifestValue(manifest, "enabled"), true);
    info.hasId = !info.id.empty();
    // With no entry there is no file to look for, so the plugin counts as present and its status
    // is "Ready".
    if (info.entry.empty()) {
        info.runtimePresent = true;
    } else {
        std::error_code ec;
        // An error from exists counts as missing. If entry is absolute, operator/ uses it in place
        // of folder.
        info.runtimePresent = fs::exists(folder / info.entry, ec) && !ec;
    }
    info.status = info.runtimePresent ? "Ready" : "Runtime missing";
    return info;
}

} // namespace

void PluginRegistry::scan(const fs::path& root) {
    // Cleared first, so each early return below leaves an empty list.
    plugins_.clear();

    std::error_code ec;
    if (!fs::exists(root, ec) || ec) return;
    fs::directory_iterator it(root, ec);
    if (ec) return;

    for (const fs::directory_iterator end; it != end;) {
        const fs::directory_entry& entry = *it;
        // An error while testing the entry skips it. ec is reset by the next increment when that
        // succeeds.
        if (entry.is_directory(ec) && !ec) {
            const fs::path manifestPath = entry.path() / "plugin.halvek";
            if (fs::exists(manifestPath, ec) && !ec) {
                PluginInfo info = readPlugin(entry.path(), manifestPath);
                // A folder whose manifest has no id is left out of the list.
                if (info.hasId) plugins_.push_back(std::move(info));
            }
        }
        // The error_code form of increment lets the loop raise its own filesystem_error, naming
        // root, without sorting what was gathered.
        it.increment(ec);
        if (ec) throw fs::filesystem_error("directory_iterator::operator++", root, ec);
    }

    // std::sort is not stable, so plugins sharing an id end in no fixed order, and setEnabled then
    // changes whichever of them comes first.
    std::sort(plugins_.begin(), plugins_.end(),
              [](const PluginInfo& a, const PluginInfo& b) { return a.id < b.id; });
}

// A linear scan of the sorted list; only the first plugin with a matching id changes.
bool PluginRegistry::setEnabled(std::string_view id, bool enabled) {
    for (PluginInfo& plugin : plugins_) {
        if (plugin.id == id) {
            plugin.enabled = enabled;
            return true;
        }
    }
    return false;
}

} // namespace halvek
