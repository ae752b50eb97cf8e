// Plugin folders, the upscaler probe and loading of plugin shared objects.
#include "render/upscale/UpscalerHost.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <vector>

#include <vulkan/vulkan.h>

#include "render/upscale/UpscalerChoice.h"

namespace halvek {

// The runtime files each plugin folder must also hold, written with ".dll" and mapped through
// platformPluginFileName. These array sizes must match the counts probeUpscalers passes.
const char* const kFsrRuntimeFiles[1] = {"amd_fidelityfx_vk.dll"};
const char* const kDlssRuntimeFiles[4] = {"sl.interposer.dll", "sl.common.dll", "sl.dlss.dll", "nvngx_dlss.dll"};

// Reads the /proc/self/exe link. readlink writes no terminator, so the returned length sets the
// string. A failure, or a target that fills the whole 32768-byte buffer and may be cut short,
// yields an empty path.
std::filesystem::path executableDirectory() {
    std::vector<char> buffer(32768);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length))).parent_path();
}

// The error_code overload does not throw, so any error, such as a permission failure, counts as
// absent.
bool existsBesideExecutable(const std::filesystem::path& relative) {
    const std::filesystem::path base = executableDirectory();
    if (base.empty()) return false;
    std::error_code error;
    return std::filesystem::exists(base / relative, error);
}

// Only a trailing, case-sensitive ".dll" is swapped: "sl.dlss.dll" becomes "sl.dlss.so", while
// "x.DLL" or a name without the suffix comes back unchanged.
std::string platformPluginFileName(std::string_view dllName) {
    std::string name(dllName);
    constexpr std::string_view dll = ".dll";
    if (name.size() >= dll.size() && name.compare(name.size() - dll.size(), dll.size(), dll) == 0) {
        name.replace(name.size() - dll.size(), dll.size(), ".so");
    }
    return name;
}

namespace {
// Looks under <executable folder>/plugins/<id>/bin for the adapter first, then each runtime file,
// and stops at the first one missing.
bool pluginFilesPresent(std::string_view id, std::string_view adapter, const char* const* runtime, std::size_t count) {
    const std::filesystem::path folder = std::filesystem::path("plugins") / std::string(id) / "bin";
    if (!existsBesideExecutable(folder / platformPluginFileName(adapter))) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!existsBesideExecutable(folder / platformPluginFileName(runtime[i]))) return false;
    }
    return true;
}
} // namespace

// The file checks come first and do not depend on Vulkan. A temporary instance then picks a
// device: the first one, unless it is not discrete and a later one is. The instance is destroyed
// on every path that created it.
UpscalingCapabilities probeUpscalers() {
    UpscalingCapabilities caps;
    caps.fsrRuntimePresent = pluginFilesPresent(kFsrPlugin.id, kFsrPlugin.adapterDll, kFsrRuntimeFiles, 1);
    caps.dlssRuntimePresent = pluginFilesPresent(kDlssPlugin.id, kDlssPlugin.adapterDll, kDlssRuntimeFiles, 4);

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Halvek Upscaling Probe";
    app.pEngineName = "Halvek Engine";
    app.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) {
        caps.fsrStatus = "Vulkan unavailable";
        caps.dlssStatus = "Vulkan unavailable";
        return caps;
    }
    std::uint32_t count = 0;
    std::vector<VkPhysicalDevice> gpus;
    // Two-call enumeration: the count first, then the handles. A negative result, an error,
    // empties the list, while VK_INCOMPLETE, a positive code, keeps the count written back.
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) == VK_SUCCESS && count > 0) {
        gpus.resize(count);
        if (vkEnumeratePhysicalDevices(instance, &count, gpus.data()) < 0) count = 0;
        gpus.resize(count);
    }
    if (gpus.empty()) {
        caps.fsrStatus = "No Vulkan GPU";
        caps.dlssStatus = "No Vulkan GPU";
    } else {
        VkPhysicalDeviceProperties chosen{};
        vkGetPhysicalDeviceProperties(gpus.front(), &chosen);
        if (chosen.deviceType != VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) {
            for (VkPhysicalDevice gpu : gpus) {
                VkPhysicalDeviceProperties props{};
                vkGetPhysicalDeviceProperties(gpu, &props);
                if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) {
                    chosen = props;
                    break;
                }
            }
        }
        caps.vendorId = chosen.vendorID;
        caps.deviceId = chosen.deviceID;
        caps.gpuName = chosen.deviceName;
        caps.vulkanAvailable = true;
        caps.nvidiaGpu = chosen.vendorID == 0x10DE;
        // Neither flag loads or calls a plugin; each rests only on the files found and on the
        // chosen device.
        caps.dlssReady = caps.nvidiaGpu && caps.dlssRuntimePresent;
        caps.fsrStatus = caps.fsrRuntimePresent ? "FSR 3.1 Vulkan SDK ready" : "FSR 3.1 runtime DLL missing";
        if (caps.nvidiaGpu) {
            caps.dlssStatus = caps.dlssRuntimePresent
                                  ? "NVIDIA GPU + Streamline runtime detected; feature check occurs at renderer init"
                                  : "Streamline/DLSS runtime DLLs missing";
        } else {
            caps.dlssStatus = "Not an NVIDIA GPU";
        }
    }
    vkDestroyInstance(instance, nullptr);
    return caps;
}

// Same folder layout as pluginFilesPresent. An empty result, when the executable's folder is
// unknown, makes load() report Missing.
std::filesystem::path upscalerPluginPath(std::string_view id, std::string_view dllName) {
    const std::filesystem::path base = executableDirectory();
    if (base.empty()) return {};
    return base / "plugins" / std::string(id) / "bin" / platformPluginFileName(dllName);
}

// Writes a terminator into the last byte before measuring, so text a plugin left unterminated is
// cut to capacity - 1 characters instead of being read past the buffer. A null buffer or zero
// capacity gives an empty string.
std::string pluginMessageText(char* buffer, std::uint32_t capacity) {
    if (!buffer || capacity == 0) return {};
    buffer[capacity - 1] = '\0';
    return std::string(buffer, ::strnlen(buffer, capacity));
}

// Any library already held is closed first, so a failed load leaves the module empty. Only an
// absolute path to an existing regular file is opened.
UpscalerModule::LoadResult UpscalerModule::load(const std::filesystem::path& path) {
    unload();
    std::error_code error;
    if (path.empty() || !path.is_absolute() || !std::filesystem::is_regular_file(path, error)) {
        return LoadResult::Missing;
    }
    // RTLD_NOW resolves all symbols at open, so missing ones fail here. RTLD_LOCAL keeps the
    // plugin's symbols out of other libraries' lookups. A failed open is reported as Missing too,
    // the same as an absent file.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return LoadResult::Missing;
    auto entry = reinterpret_cast<HalvekGetUpscalerPluginV1>(::dlsym(handle_, kUpscalerEntryPoint));
    const UpscalerPluginV1* table = entry ? entry() : nullptr;
    // The entry point is called once and its table is kept by pointer, so the table must stay
    // valid until unload closes the library. Any failed check closes the library again.
    if (!table || table->abiVersion != kUpscalerAbiVersion || !table->create || !table->destroy ||
        !table->dispatch) {
        unload();
        return LoadResult::InvalidAbi;
    }
    table_ = table;
    return LoadResult::Loaded;
}

// table_ is cleared first because it points into the library that dlclose unmaps.
void UpscalerModule::unload() {
    table_ = nullptr;
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

} // namespace halvek
