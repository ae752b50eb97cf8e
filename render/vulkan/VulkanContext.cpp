// Backend lifetime: construction, initialisation of the parts in order
// (window, instance, GPU choice, device, commands, timing, resources,
// swapchain, upscaler, frames in flight, second-GPU worker) and shutdown in
// reverse.
#include "render/vulkan/VulkanContext.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "platform/window/PlatformWindow.h"
#include "render/prepare/RenderOptimizer.h"
#include "render/swapchain/SwapchainChoice.h"
#include "render/vulkan/GpuWaits.h"
#include "render/vulkan/RenderBackendFactory.h"

namespace halvek {

// Only kind 0 is backed here; any other kind gives null.
std::unique_ptr<IRenderBackend> createRenderBackend(int kind) {
    if (kind != 0) return nullptr;
    return std::make_unique<VulkanContext>();
}

VulkanContext::VulkanContext() : optimizer_(std::make_unique<RenderOptimizer>(0)) {
    dynamicResolution_ = DynamicResolution{};
}

VulkanContext::~VulkanContext() { shutdown(); }

std::uint64_t VulkanContext::workerThreadCount() const {
    return optimizer_ ? optimizer_->workerThreadCount() : 0;
}

// A running explicit worker counts as two GPUs; otherwise the linked group's size counts, where 0
// (no group) counts as one.
std::uint64_t VulkanContext::activeGpuCount() const {
    if (split_.workerPresent()) return 2;
    return gpu_.groupSize() == 0 ? 1 : gpu_.groupSize();
}

// The upscaler and ray-tracing flags come from their configure calls, so initialize must run those
// before it asks for these options.
VulkanDevice::Options VulkanContext::deviceOptions() const {
    VulkanDevice::Options options;
    options.forcedGpuIndex = config_.forcedGpuIndex;
    options.multiGpuMode = config_.multiGpuMode;
    options.worker = config_.gpuWorker;
    options.upscalingActive = upscaler_.active();
    options.hardwareRayTracing = rayTracing_.hardwareLive();
    return options;
}

// Settings are applied again on every call, also on an initialised context. The device and its
// parts are built only on the first successful call. Each failure after the video start calls
// shutdown to release what was made.
bool VulkanContext::initialize(const RenderBackendConfig& config) {
    config_ = config;
    config_.mouseSensitivity = std::clamp(config.mouseSensitivity, 0.2f, 3.0f);
    swapchain_.configure(config.vsync, config.gpuWorker);
    split_.configure(config);

    optimizer_->setWorkerCount(config.workerThreads);
    rayTracing_.configure(config.rayTracing);
    upscaler_.configure(config.upscaling);

    // A limit of 144 fps gives 1000/144 ≈ 6.94 ms; no limit (0) falls back to 6 ms.
    dynamicResolution_.targetMs =
        config.frameRateLimit > 0 ? 1000.0f / static_cast<float>(config.frameRateLimit) : 6.0f;

    if (initialized_) return true;

    if (!gpu_.startVideo()) return false;
    if (!gpu_.openWindow(config) || !gpu_.createInstance() || !gpu_.createSurface()) {
        shutdown();
        return false;
    }

    const VulkanDevice::Options options = deviceOptions();
    const bool deviceReady = gpu_.selectPhysicalDevice(options) && gpu_.createDevice(options) &&
                             (!options.hardwareRayTracing || rayTracing_.loadFunctions(gpu_.device()));
    // The group status is recorded before the check, so it is set even when device creation fails.
    split_.setStatus(gpu_.groupStatus());
    if (!deviceReady) {
        shutdown();
        return false;
    }

    if (!gpu_.createCommandPool() || !frames_.createCommandBuffers(gpu_)) {
        shutdown();
        return false;
    }
    frames_.createTimestamps(gpu_);

    // Order matters: the texture and scene layouts must exist before createSwapchain builds the
    // material pipeline on them, and the upscaler is made for the finished swapchain.
    if (!resources_.createGeometryKit(gpu_) || !resources_.createTextureTable(gpu_) ||
        !frames_.createSceneSets(gpu_, rayTracing_.hardwareLive()) || !createSwapchain() ||
        !upscaler_.create(gpu_, swapchain_)) {
        shutdown();
        return false;
    }

    if (!frames_.createSyncObjects(gpu_)) {
        shutdown();
        return false;
    }

    initialized_ = true;

    // The worker starts only after initialized_ is set, and it is given the primary's device,
    // swapchain and optimizer.
    split_.start(config, gpu_, swapchain_, *optimizer_);

    std::cout << "[Renderer] Vulkan GPU: " << gpu_.gpuName() << '\n';
    std::cout << "[Renderer] CPU workers: " << workerThreadCount() << " / logical threads "
              << std::thread::hardware_concurrency() << '\n';
    std::cout << "[Renderer] Multi-GPU: " << split_.status() << '\n';
    std::cout << "[Renderer] Swapchain: " << swapchain_.extent().width << "x" << swapchain_.extent().height
              << " images=" << swapchain_.imageCount() << '\n';
    std::cout << "[Renderer] Present mode: " << presentModeName(swapchain_.presentMode())
              << (swapchain_.vsync() ? " (vsync)" : " (throughput)") << '\n';
    std::cout.flush();
    return true;
}

// The UI pass and the material pipeline are built for this swapchain's pass and extent, so
// destroySwapchain tears them down with it.
bool VulkanContext::createSwapchain() {
    if (!swapchain_.create(gpu_) || !ui_.createPass(gpu_.device(), swapchain_)) return false;
    VulkanPipelines::Inputs inputs;
    inputs.scenePass = swapchain_.scenePass(false);
    inputs.extent = swapchain_.extent();
    inputs.textureLayout = resources_.textureLayout();
    inputs.sceneLayout = frames_.sceneLayout();
    inputs.hardwareRayTracing = rayTracing_.hardwareLive();
    return pipelines_.createMaterialPipeline(gpu_, inputs);
}

void VulkanContext::destroySwapchain() {
    if (gpu_.device() == VK_NULL_HANDLE) return;
    ui_.destroyPass(gpu_.device());
    pipelines_.destroy(gpu_.device());
    swapchain_.destroy(gpu_.device());
}

bool VulkanContext::recreateSwapchain() {
    int width = 0;
    int height = 0;
    platform::windowSizeInPixels(gpu_.window(), width, height);
    // A window with no area, such as a minimised one, keeps the old swapchain and reports success.
    if (width < 1 || height < 1) return true;
    // The image taken ahead is let go and the device drained before anything it uses is destroyed.
    dropImageTakenAhead();
    waitForDeviceIdleWatched(gpu_.device());
    // The UI library's context stays alive (a frame callback may be inside a
    // UI frame right now); only its pipeline, built for the old UI pass, goes.
    const bool uiWasStarted = ui_.started();
    if (uiWasStarted) ui_.suspendRenderer();
    // The upscaler is made from the swapchain, so it goes first and is rebuilt after it.
    upscaler_.destroy(gpu_.device());
    destroySwapchain();
    if (!createSwapchain()) {
        destroySwapchain();
        return false;
    }
    if (!upscaler_.create(gpu_, swapchain_)) {
        upscaler_.destroy(gpu_.device());
        destroySwapchain();
        return false;
    }
    // Timestamps and view history from the old swapchain no longer match, so the next frame starts
    // without them.
    frames_.forgetTimestamps();
    history_.reset();
    // A suspended UI renderer is resumed only after a successful rebuild; a failure above returns
    // with it still suspended.
    if (uiWasStarted) return ui_.resumeRenderer();
    return true;
}

bool VulkanContext::initImGui() {
    return ui_.start(gpu_, resources_.textureLayout(), kFramesInFlight);
}

void VulkanContext::shutdownImGui() { ui_.shutdown(gpu_.device()); }

std::uint32_t VulkanContext::uploadMesh(const MeshData& mesh) { return resources_.uploadMesh(gpu_, mesh); }

void VulkanContext::destroyMesh(std::uint32_t handle) { resources_.destroyMesh(gpu_, handle); }

bool VulkanContext::readMesh(std::uint32_t handle, MeshData& mesh) const { return resources_.readMesh(gpu_, handle, mesh); }

std::uint32_t VulkanContext::uploadTexture(const TextureData& texture) {
    return resources_.uploadTexture(gpu_, texture);
}

bool VulkanContext::writeThumbnail(std::uint32_t slot, const TextureData& picture) {
    return thumbnails_.write(gpu_, resources_.textureLayout(), slot, picture);
}

void VulkanContext::shutdown() {
    // 1. The explicit worker (its bridge first), then this context.
    split_.stop(gpu_);
    // Everything below assumes an idle GPU. Parts go roughly in reverse of creation, with the
    // device last, since every other part frees through it.
    dropImageTakenAhead();
    gpu_.waitIdle();
    if (ui_.started()) ui_.shutdown(gpu_.device());
    upscaler_.destroy(gpu_.device());
    frames_.destroy(gpu_);
    rayTracing_.destroy(gpu_);
    destroySwapchain();
    thumbnails_.destroy(gpu_);
    resources_.destroy(gpu_);
    gpu_.destroy();
    initialized_ = false;
}

} // namespace halvek
