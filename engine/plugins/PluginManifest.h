// Reading "plugin.halvek" manifests: one key=value setting per line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace halvek {

using PluginManifest = std::unordered_map<std::string, std::string>;

// Every line is trimmed; empty lines, lines starting with "#" and lines without
// "=" are skipped; key and value (split at the first "=") are trimmed again and
// a repeated key keeps its last value. A file that cannot be opened gives no
// settings.
PluginManifest parsePluginManifest(const std::filesystem::path& path);

// The key's value, or an empty string when the manifest lacks it.
std::string manifestValue(const PluginManifest& manifest, const std::string& key);

// Exactly "1", "true", "yes", "on" -> true; "0", "false", "no", "off" -> false;
// anything else (including "TRUE") -> fallback.
bool parseBool(std::string_view text, bool fallback);

} // namespace halvek
