// The host side of upscaler plugins that does not touch a render context:
// where plugins live beside the executable, the start-up probe, and loading a
// plugin's shared object with its exported function table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "render/api/RenderSettings.h"
#include "render/upscale/UpscalerAbi.h"

namespace halvek {

// The folder of the running executable (from /proc/self/exe). Empty when the
// link cannot be read: plugins are then never loaded, and the current folder
// is never taken in its place.
std::filesystem::path executableDirectory();

// Whether `relative`, taken relative to the executable's folder, exists.
bool existsBesideExecutable(const std::filesystem::path& relative);

// A plugin file's name on this platform: the ".dll" of the plugin tables
// becomes ".so" ("halvek_plugin_amd_fsr31.dll" -> "halvek_plugin_amd_fsr31.so").
std::string platformPluginFileName(std::string_view dllName);

// The runtime files that the probe requires beside each adapter, in order.
extern const char* const kFsrRuntimeFiles[1];
extern const char* const kDlssRuntimeFiles[4];

// Looks for the plugin files and asks Vulkan for the first (or first
// discrete) GPU with an instance of its own.
UpscalingCapabilities probeUpscalers();

// plugins/<id>/bin/<file> under the executable's folder; empty when the
// executable's folder is unknown. Plugins load only from there.
std::filesystem::path upscalerPluginPath(std::string_view id, std::string_view dllName);

// The plugin's message buffer as text; the last byte is forced to NUL first,
// so a plugin that fills the whole buffer cannot make the host read past it.
std::string pluginMessageText(char* buffer, std::uint32_t capacity);

// One loaded plugin shared object.
class UpscalerModule {
public:
    enum class LoadResult { Loaded, Missing, InvalidAbi };

    UpscalerModule() = default;
    ~UpscalerModule() { unload(); }
    UpscalerModule(const UpscalerModule&) = delete;
    UpscalerModule& operator=(const UpscalerModule&) = delete;

    // Opens `path` (absolute; an empty or relative path is refused as
    // missing), looks up halvekGetUpscalerPluginV1 and checks the table:
    // ABI 0x10000 and all three functions. Anything wrong unloads again.
    LoadResult load(const std::filesystem::path& path);
    void unload();
    bool loaded() const { return handle_ != nullptr; }
    const UpscalerPluginV1* table() const { return table_; }

private:
    void* handle_ = nullptr;
    const UpscalerPluginV1* table_ = nullptr;
};

} // namespace halvek
