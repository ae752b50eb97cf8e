// Manifest parsing for the plugin registry.
#include "engine/plugins/PluginManifest.h"

#include "engine/core/TrimWhitespace.h"

#include <fstream>

namespace halvek {

PluginManifest parsePluginManifest(const std::filesystem::path& path) {
    PluginManifest manifest;
    // Binary mode keeps line ends as they are; the '\r' of a CRLF line is removed by the trim that
    // follows.
    std::ifstream in(path, std::ios::binary);
    if (!in) return manifest;
    std::string line;
    while (std::getline(in, line)) {
        line = trimWhitespace(std::move(line));
        // Tested after trimming, so an indented "#" line is skipped too; a "#" later in a line
        // stays part of the key or value.
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Split at the first '=' only, so "a = b=c" stores "b=c" under "a". A line like "=x"
        // stores x under the empty key.
        manifest[trimWhitespace(line.substr(0, equals))] = trimWhitespace(line.substr(equals + 1));
    }
    return manifest;
}

std::string manifestValue(const PluginManifest& manifest, const std::string& key) {
    const auto found = manifest.find(key);
    return found == manifest.end() ? std::string() : found->second;
}

// Compared case-sensitively and without trimming, so " true" gives fallback.
bool parseBool(std::string_view text, bool fallback) {
    if (text == "1" || text == "true" || text == "yes" || text == "on") return true;
    if (text == "0" || text == "false" || text == "no" || text == "off") return false;
    return fallback;
}

} // namespace halvek
