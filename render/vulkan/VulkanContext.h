// The Vulkan render backend behind IRenderBackend: it owns the backend's
// parts (device, swapchain, resources, thumbnail pool, frame ring,
// pipelines, scene pass, upscaler, ray tracing, split frame, UI pass), starts
// and stops them in order and draws each frame through them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <SDL2/SDL.h>
#include <vulkan/vulkan.h>

#include "render/api/IRenderBackend.h"
#include "render/prepare/DynamicResolution.h"
#include "render/vulkan/ScenePass.h"
#include "render/vulkan/ThumbnailAtlas.h"
#include "render/vulkan/ViewHistory.h"
#include "render/vulkan/VulkanDevice.h"
#include "render/vulkan/VulkanFrameRing.h"
#include "render/vulkan/VulkanPipelines.h"
#include "render/vulkan/VulkanRayTracing.h"
#include "render/vulkan/VulkanResources.h"
#include "render/vulkan/VulkanSplitFrame.h"
#include "render/vulkan/VulkanSwapchain.h"
#include "render/vulkan/VulkanUiPass.h"
#include "render/vulkan/VulkanUpscaler.h"

namespace halvek {

class RenderOptimizer;

class VulkanContext final : public IRenderBackend {
public:
    static constexpr std::uint32_t kFramesInFlight = halvek::kFramesInFlight;
    static constexpr std::uint32_t kTexturePoolSets = VulkanResources::kTexturePoolSets;
    using DrawStats = SceneDrawStats;

    VulkanContext();
    ~VulkanContext() override;
    VulkanContext(const VulkanContext&) = delete;
    VulkanContext& operator=(const VulkanContext&) = delete;

    // IRenderBackend
    bool initialize(const RenderBackendConfig& config) override;
    int runStandalone(bool smokeTest, double benchmarkSeconds) override;
    int runGame(const FrameCallback& callback) override;
    int runEditor(const FrameCallback& callback) override;
    std::uint32_t uploadMesh(const MeshData& mesh) override;
    void destroyMesh(std::uint32_t handle) override;
    bool readMesh(std::uint32_t handle, MeshData& mesh) const override;
    std::uint32_t startMeshUpload(const MeshData& mesh) override { return resources_.startMeshUpload(gpu_, mesh); }
    MeshUploadStep stepMeshUpload(std::uint32_t upload, const MeshData& mesh) override {
        return resources_.stepMeshUpload(gpu_, upload, mesh);
    }
    void cancelMeshUpload(std::uint32_t upload) override { resources_.cancelMeshUpload(gpu_, upload); }
    std::uint32_t uploadTexture(const TextureData& texture) override;
    std::uint32_t startTextureUpload(const TextureData& texture, std::uint64_t bytesPerStep,
                                     std::uint32_t prepared = 0) override {
        return resources_.startTextureUpload(gpu_, texture, bytesPerStep, prepared);
    }
    std::uint32_t prepareTextureUpload(const TextureData& size) override {
        return resources_.prepareTexture(gpu_, size);
    }
    void dropPreparedTexture(std::uint32_t prepared) override { resources_.dropPreparedTexture(gpu_, prepared); }
    // Images made ready ahead of their pixels and not yet used or let go of.
    std::size_t texturesPrepared() const { return resources_.texturesPrepared(); }
    TextureUploadStep stepTextureUpload(std::uint32_t upload, const TextureData& texture) override {
        return resources_.stepTextureUpload(gpu_, upload, texture);
    }
    void cancelTextureUpload(std::uint32_t upload) override { resources_.cancelTextureUpload(gpu_, upload); }
    std::uint64_t textureId(std::uint32_t handle) const override { return resources_.textureId(handle); }
    bool writeThumbnail(std::uint32_t slot, const TextureData& picture) override;
    ThumbnailImage thumbnailImage(std::uint32_t slot) const override { return thumbnails_.image(slot); }
    std::string_view backendName() const override { return "Vulkan"; }
    const std::string& gpuName() const override { return gpu_.gpuName(); }
    std::uint64_t workerThreadCount() const override;
    std::uint64_t activeGpuCount() const override;
    bool isMultiGpuActive() const override { return gpu_.linkedSplitFrame() || split_.active(); }
    std::string_view multiGpuStatus() const override { return split_.status(); }
    const RayTracingCapabilities& rayTracingCapabilities() const override { return rayTracing_.capabilities(); }
    const RayTracingStatus& rayTracingStatus() const override { return rayTracing_.status(); }
    const UpscalingCapabilities& upscalingCapabilities() const override { return upscaler_.capabilities(); }
    const UpscalingStatus& upscalingStatus() const override { return upscaler_.status(); }
    bool applyRayTracingSettings(const RayTracingSettings& settings, std::string& message) override;
    bool applyUpscalingSettings(const UpscalingSettings& settings, std::string& message) override;
    bool setVSync(bool enabled, std::string& message) override;
    bool setDisplayMode(std::uint32_t width, std::uint32_t height, bool fullscreen, std::string& message) override;
    void setFrameRateLimit(std::uint32_t framesPerSecond) override;
    std::uint64_t upscalerDispatchCount() const override { return upscaler_.dispatchCount(); }

    // Waits for the next frame's slot and takes its swapchain image before the
    // frame is built, so that what the frame draws (textures that arrived,
    // input) is taken as late as the GPU lets it; drawFrame() then draws into
    // that image. False when it took none (no window area, a resized window,
    // no swapchain, a split frame, an image the swapchain would not give):
    // drawFrame() then waits and takes one itself.
    bool beginFrame();
    // Draws one frame; a null frame draws the standalone box. The UI pass draws
    // the UI library's draw data when a UI frame was finished since the last draw.
    bool drawFrame(const RenderFrame* frame);

    // The UI library (Dear ImGui) on this backend. initImGui starts it once;
    // shutdownImGui saves the layout file and stops it. The game loop drives a
    // UI frame with processUiEvent, beginUiFrame, ImGui::NewFrame ...
    // ImGui::Render and then drawFrame.
    bool initImGui();
    void shutdownImGui();
    bool imguiReady() const { return ui_.started(); }
    bool processUiEvent(const SDL_Event& event) { return ui_.processEvent(event); }
    void beginUiFrame() { ui_.beginFrame(gpu_.device()); }
    // SDL's text input follows the UI: on while a text field wants it.
    void syncTextInputWithUi() { ui_.syncTextInput(); }
    // Draw calls of the UI pass of the last drawn frame.
    std::uint32_t lastUiDrawCalls() const { return ui_.lastDrawCalls(); }
    // Releases everything; safe on a partly initialised or shut-down context.
    void shutdown();
    bool recreateSwapchain();

    // Read-only views used by the run loops, tools and tests.
    bool initialized() const { return initialized_; }
    // The configuration given to initialize (mouse sensitivity clamped), kept
    // for the backend's life; VSync and the frame-rate limit follow live changes.
    const RenderBackendConfig& config() const { return config_; }
    // Waits until the device has finished all submitted work (no-op before start).
    void waitIdle() { gpu_.waitIdle(); }
    SDL_Window* window() const { return gpu_.window(); }
    VkExtent2D swapchainExtent() const { return swapchain_.extent(); }
    std::size_t swapchainImageCount() const { return swapchain_.imageCount(); }
    VkFormat swapchainFormat() const { return swapchain_.format(); }
    VkPresentModeKHR presentMode() const { return swapchain_.presentMode(); }
    std::uint32_t frameSlot() const { return frames_.index(); }
    float lastGpuMs() const { return frames_.lastGpuMs(); }
    bool multiDrawIndirect() const { return gpu_.multiDrawIndirect(); }
    bool drawIndirectFirstInstance() const { return gpu_.drawIndirectFirstInstance(); }
    std::size_t textureCount() const { return resources_.textureCount(); }
    std::uint32_t thumbnailPages() const { return thumbnails_.pagesMade(); }
    bool readTextureLevel(std::uint32_t handle, std::uint32_t level, std::vector<std::uint8_t>& bytes) const {
        return resources_.readTextureLevel(gpu_, handle, level, bytes);
    }
    std::size_t meshSlotCount() const { return resources_.meshSlotCount(); }
    std::uint64_t textureStagingBytes() const { return resources_.textureStagingBytes(); }
    std::size_t texturesUploading() const { return resources_.texturesUploading(); }
    std::size_t meshesUploading() const { return resources_.meshesUploading(); }
    const DrawStats& lastDrawStats() const { return scenePass_.stats(); }

    // Explicit second-GPU worker: the worker context and the primary's split
    // share, read by tests and tools.
    const VulkanContext* explicitWorker() const { return split_.worker(); }
    float primaryShare() const { return split_.primaryShare(); }
    bool autoEngaged() const { return split_.autoEngaged(); }
    // Step 1 of the frame's draw on a primary with a worker in Auto mode: one
    // frame's primary GPU time in milliseconds moves the engage/park policy.
    void runAutoPolicy(float gpuMs) { split_.runAutoPolicy(gpuMs, config_.frameRateLimit); }
    // Test-only: lets the explicit worker run on the primary's own GPU (two
    // Vulkan devices on one GPU), so one-GPU machines run the whole road.
    static void allowSameGpuWorkerForTesting(bool allow) { VulkanSplitFrame::allowSameGpuWorker(allow); }

private:
    VulkanDevice::Options deviceOptions() const;
    // The swapchain with the UI pass and the material pipeline made for it.
    bool createSwapchain();
    void destroySwapchain();
    // The worker's half of a split frame (VulkanFrame.cpp).
    bool drawWorkerHalf(const RenderFrame& frame, std::uint32_t left, std::uint32_t right, std::uint32_t slotIndex);
    void finishFrame(const RenderFrame* frame);
    // Lets the image beginFrame() took go undrawn, before the swapchain or the
    // frame slots go: an empty submission waits for its semaphore, which is
    // then free for the next image.
    void dropImageTakenAhead();

    RenderBackendConfig config_;
    bool initialized_ = false;
    VulkanDevice gpu_;
    VulkanSwapchain swapchain_;
    VulkanResources resources_;
    ThumbnailAtlas thumbnails_;  // the editor's thumbnails, apart from the texture pool
    VulkanFrameRing frames_;
    VulkanPipelines pipelines_;
    ScenePass scenePass_;
    ViewHistory history_;
    VulkanUpscaler upscaler_;
    VulkanRayTracing rayTracing_;
    VulkanSplitFrame split_;
    VulkanUiPass ui_;
    DynamicResolution dynamicResolution_;
    std::unique_ptr<RenderOptimizer> optimizer_;
    // The swapchain image beginFrame() took, until a frame is drawn into it.
    std::optional<std::uint32_t> imageTakenAhead_;
};

} // namespace halvek
