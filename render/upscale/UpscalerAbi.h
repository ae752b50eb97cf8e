// The versioned C interface between the engine and an upscaler plugin DLL.
// Every plugin exports halvekGetUpscalerPluginV1 returning a constant table;
// the layouts below are fixed and checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The exact value a plugin's table must carry in abiVersion; UpscalerModule::load compares for
// equality, so a table with any other value, older or newer, is refused as InvalidAbi.
#define HALVEK_UPSCALER_ABI_VERSION 0x10000u

// A generic function pointer, as a name lookup returns it; the caller casts it to the function's
// real type before calling it.
typedef void (*HalvekUpscalerVoidFunction)(void);
// Same shape as the Vulkan loader's vkGetDeviceProcAddr (device handle, name).
typedef HalvekUpscalerVoidFunction (*HalvekUpscalerGetDeviceProcAddr)(void* device, const char* name);

// Handed to a plugin's create call. Vulkan handles travel as 64-bit integers, and the explicit
// padding fields fill the gaps alignment would leave: padding0 brings physicalDevice to offset 8,
// and options plus padding1 end the struct at 48 + 3 + 5 = 56 bytes.
struct UpscalerCreateInfo {
    std::uint32_t abiVersion;
    std::uint8_t padding0[4];
    std::uint64_t physicalDevice;
    std::uint64_t device;
    HalvekUpscalerGetDeviceProcAddr getDeviceProcAddr;
    std::uint32_t maxRenderWidth;
    std::uint32_t maxRenderHeight;
    std::uint32_t displayWidth;
    std::uint32_t displayHeight;
    std::uint8_t options[3];  // all 1; their meaning belongs to the plugin
    std::uint8_t padding1[5];
};

// One image as the plugin receives it: a 64-bit handle followed by four 32-bit values, 24 bytes
// with no padding.
struct UpscalerImage {
    std::uint64_t image;
    std::uint32_t format;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t usage;
};

// Everything one dispatch call gets: the command buffer, four images and the frame's camera and
// timing values. The two single-byte fields and two padding bytes round the size up to 160, a
// multiple of the 8-byte alignment.
struct UpscalerDispatchDesc {
    std::uint64_t commandBuffer;
    UpscalerImage color;
    UpscalerImage depth;
    UpscalerImage motionVectors;
    UpscalerImage output;
    float jitter[2];
    float renderSize[2];
    std::uint32_t renderExtent[2];
    std::uint32_t displayExtent[2];
    float frameTimeMs;
    float sharpness;
    float cameraNear;
    float cameraFar;
    float cameraVerticalFov;
    std::uint8_t resetHistory;
    std::uint8_t flags;  // always 1
    std::uint8_t padding[2];
};

// Creates an instance from info and writes its handle to outInstance. The message buffer,
// messageCapacity bytes long, belongs to the caller; the plugin may write text into it, and
// pluginMessageText reads that text back with a forced terminator.
typedef std::int32_t (*HalvekUpscalerCreate)(const UpscalerCreateInfo* info, std::uint64_t* outInstance,
                                              char* message, std::uint32_t messageCapacity);
typedef void (*HalvekUpscalerDestroy)(std::uint64_t instance);
// Takes an instance that create returned and one frame's description, with the same message buffer
// convention as create.
typedef std::int32_t (*HalvekUpscalerDispatch)(std::uint64_t instance, const UpscalerDispatchDesc* desc,
                                                char* message, std::uint32_t messageCapacity);

// The constant table the plugin's entry point returns. load() accepts it only when abiVersion
// matches and create, destroy and dispatch are all non-null; the four strings are not checked
// there.
struct UpscalerPluginV1 {
    std::uint32_t abiVersion;
    std::uint8_t padding[4];
    const char* id;
    const char* displayName;
    const char* vendor;
    const char* version;
    HalvekUpscalerCreate create;
    HalvekUpscalerDestroy destroy;
    HalvekUpscalerDispatch dispatch;
};

// Type of the exported entry point: no arguments, returns the plugin's table or null.
typedef const UpscalerPluginV1* (*HalvekGetUpscalerPluginV1)(void);

} // extern "C"

namespace halvek {

inline constexpr std::uint32_t kUpscalerAbiVersion = HALVEK_UPSCALER_ABI_VERSION;
// The unmangled name passed to dlsym, so the plugin must export the function with C linkage under
// exactly this name.
inline constexpr const char* kUpscalerEntryPoint = "halvekGetUpscalerPluginV1";
// With a buffer of this size, pluginMessageText keeps at most 511 characters of a plugin's text.
inline constexpr std::uint32_t kUpscalerMessageCapacity = 512;

} // namespace halvek

// The engine and every plugin compile against these layouts, so a field change that moves an
// offset fails the build here instead of corrupting data at run time.
static_assert(sizeof(UpscalerCreateInfo) == 56);
static_assert(offsetof(UpscalerCreateInfo, physicalDevice) == 8);
static_assert(offsetof(UpscalerCreateInfo, device) == 16);
static_assert(offsetof(UpscalerCreateInfo, getDeviceProcAddr) == 24);
static_assert(offsetof(UpscalerCreateInfo, maxRenderWidth) == 32);
static_assert(offsetof(UpscalerCreateInfo, maxRenderHeight) == 36);
static_assert(offsetof(UpscalerCreateInfo, displayWidth) == 40);
static_assert(offsetof(UpscalerCreateInfo, displayHeight) == 44);
static_assert(offsetof(UpscalerCreateInfo, options) == 48);

static_assert(sizeof(UpscalerImage) == 24);
static_assert(offsetof(UpscalerImage, format) == 8);
static_assert(offsetof(UpscalerImage, width) == 12);
static_assert(offsetof(UpscalerImage, height) == 16);
static_assert(offsetof(UpscalerImage, usage) == 20);

// The handle and the four images take 8 + 4 * 24 = 104 bytes; the scalars and padding take the
// remaining 56.
static_assert(sizeof(UpscalerDispatchDesc) == 160);
static_assert(offsetof(UpscalerDispatchDesc, color) == 8);
static_assert(offsetof(UpscalerDispatchDesc, depth) == 32);
static_assert(offsetof(UpscalerDispatchDesc, motionVectors) == 56);
static_assert(offsetof(UpscalerDispatchDesc, output) == 80);
static_assert(offsetof(UpscalerDispatchDesc, jitter) == 104);
static_assert(offsetof(UpscalerDispatchDesc, renderSize) == 112);
static_assert(offsetof(UpscalerDispatchDesc, renderExtent) == 120);
static_assert(offsetof(UpscalerDispatchDesc, displayExtent) == 128);
static_assert(offsetof(UpscalerDispatchDesc, frameTimeMs) == 136);
static_assert(offsetof(UpscalerDispatchDesc, sharpness) == 140);
static_assert(offsetof(UpscalerDispatchDesc, cameraNear) == 144);
static_assert(offsetof(UpscalerDispatchDesc, cameraFar) == 148);
static_assert(offsetof(UpscalerDispatchDesc, cameraVerticalFov) == 152);
static_assert(offsetof(UpscalerDispatchDesc, resetHistory) == 156);
static_assert(offsetof(UpscalerDispatchDesc, flags) == 157);

// The version and padding take 8 bytes, then seven pointers take 8 each: 8 + 7 * 8 = 64. The
// header therefore builds only where pointers are 8 bytes.
static_assert(sizeof(UpscalerPluginV1) == 64);
static_assert(offsetof(UpscalerPluginV1, id) == 8);
static_assert(offsetof(UpscalerPluginV1, displayName) == 16);
static_assert(offsetof(UpscalerPluginV1, vendor) == 24);
static_assert(offsetof(UpscalerPluginV1, version) == 32);
static_assert(offsetof(UpscalerPluginV1, create) == 40);
static_assert(offsetof(UpscalerPluginV1, destroy) == 48);
static_assert(offsetof(UpscalerPluginV1, dispatch) == 56);
