// The Vulkan render backend: window, device, swapchain, GPU resources and the
// frame's draw behind IRenderBackend.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SDL2/SDL.h>
#include <vulkan/vulkan.h>

#include "engine/assets/Vertex.h"
#include "render/api/IRenderBackend.h"
#include "render/prepare/DynamicResolution.h"
#include "render/prepare/PreparedRenderFrame.h"
#include "render/vulkan/FrameRecords.h"

struct ImGuiContext;

namespace halvek {

class RenderOptimizer;
class UpscalerModule;
class ImGuiRenderer;

class VulkanContext final : public IRenderBackend {
public:
    static constexpr std::uint32_t kFramesInFlight = 2;
    static constexpr std::uint32_t kTexturePoolSets = 512;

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
    std::uint32_t uploadTexture(const TextureData& texture) override;
    std::uint64_t textureId(std::uint32_t handle) const override;
    std::string_view backendName() const override { return "Vulkan"; }
    const std::string& gpuName() const override { return gpuName_; }
    std::uint64_t workerThreadCount() const override;
    std::uint64_t activeGpuCount() const override;
    bool isMultiGpuActive() const override;
    std::string_view multiGpuStatus() const override { return multiGpuStatus_; }
    const RayTracingCapabilities& rayTracingCapabilities() const override { return rtCapabilities_; }
    const RayTracingStatus& rayTracingStatus() const override { return rtStatus_; }
    const UpscalingCapabilities& upscalingCapabilities() const override { return upCapabilities_; }
    const UpscalingStatus& upscalingStatus() const override { return upStatus_; }
    bool applyRayTracingSettings(const RayTracingSettings& settings, std::string& message) override;
    bool applyUpscalingSettings(const UpscalingSettings& settings, std::string& message) override;
    bool setVSync(bool enabled, std::string& message) override;
    bool setDisplayMode(std::uint32_t width, std::uint32_t height, bool fullscreen, std::string& message) override;
    void setFrameRateLimit(std::uint32_t framesPerSecond) override;
    std::uint64_t upscalerDispatchCount() const override { return upscalerDispatches_; }

    // Draws one frame; a null frame draws the standalone box. The UI pass draws
    // the UI library's draw data when a UI frame was finished since the last draw.
    bool drawFrame(const RenderFrame* frame);

    // The UI library (Dear ImGui) on this backend (VulkanUi.cpp). initImGui
    // starts it once (context, fonts, SDL and Vulkan sides); shutdownImGui
    // saves the layout file and stops it. The game loop drives a UI frame with
    // processUiEvent, beginUiFrame, ImGui::NewFrame ... ImGui::Render and then
    // drawFrame.
    bool initImGui();
    void shutdownImGui();
    bool imguiReady() const { return uiStarted_; }
    bool processUiEvent(const SDL_Event& event);
    void beginUiFrame();
    // SDL's text input follows the UI: on while a text field wants it.
    void syncTextInputWithUi();
    // Draw calls of the UI pass of the last drawn frame.
    std::uint32_t lastUiDrawCalls() const;
    // Releases everything; safe on a partly initialised or shut-down context.
    void shutdown();
    bool recreateSwapchain();

    // Read-only views used by the run loops, tools and tests.
    bool initialized() const { return initialized_; }
    // The configuration given to initialize (mouse sensitivity clamped), kept
    // for the backend's life; VSync and the frame-rate limit follow live changes.
    const RenderBackendConfig& config() const { return config_; }
    // Waits until the device has finished all submitted work (no-op before start).
    void waitIdle();
    SDL_Window* window() const { return window_; }
    VkExtent2D swapchainExtent() const { return swapchainExtent_; }
    std::size_t swapchainImageCount() const { return swapchainImages_.size(); }
    VkFormat swapchainFormat() const { return swapchainFormat_; }
    VkPresentModeKHR presentMode() const { return presentMode_; }
    std::uint32_t frameSlot() const { return frameSlot_; }
    float lastGpuMs() const { return gpuMs_; }
    bool multiDrawIndirect() const { return multiDrawIndirect_; }
    bool drawIndirectFirstInstance() const { return drawIndirectFirstInstance_; }
    std::size_t textureCount() const { return textures_.size(); }
    std::size_t meshSlotCount() const { return meshes_.size(); }
    // Draw-call counters of the last recorded frame (indexed, direct, indirect).
    struct DrawStats {
        std::uint32_t indexedDraws = 0;
        std::uint32_t directDraws = 0;
        std::uint32_t indirectDraws = 0;
        std::uint32_t descriptorBinds = 0;
        double prepareMicros = 0.0;  // frame preparation on the CPU
        double recordMicros = 0.0;   // uploads and command recording on the CPU
    };
    const DrawStats& lastDrawStats() const { return drawStats_; }

    // One host-visible, persistently mapped buffer that only grows.
    struct HostBuffer {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        void* mapped = nullptr;
        VkDeviceSize capacity = 0;
    };

    std::uint32_t findMemoryType(std::uint32_t typeBits, VkMemoryPropertyFlags properties) const;

    // Explicit second-GPU worker (VulkanMultiGpu.cpp). The worker context and
    // the primary's split share, read by tests and tools.
    const VulkanContext* explicitWorker() const { return worker_.get(); }
    float primaryShare() const { return primaryShare_; }
    bool autoEngaged() const { return autoEngaged_; }
    // Step 1 of the frame's draw on a primary with a worker in Auto mode: one
    // frame's primary GPU time in milliseconds moves the engage/park policy.
    void runAutoPolicy(float gpuMs);
    // Test-only: lets the explicit worker run on the primary's own GPU (two
    // Vulkan devices on one GPU), so one-GPU machines run the whole road.
    static void allowSameGpuWorkerForTesting(bool allow);

private:
    struct QueueFamilies {
        std::optional<std::uint32_t> graphics;
        std::optional<std::uint32_t> present;
    };
    struct SwapchainSupport {
        VkSurfaceCapabilitiesKHR capabilities{};
        std::vector<VkSurfaceFormatKHR> formats;
        std::vector<VkPresentModeKHR> presentModes;
    };
    struct MeshRecord {
        VkBuffer vertexBuffer = VK_NULL_HANDLE;
        VkDeviceMemory vertexMemory = VK_NULL_HANDLE;
        VkBuffer indexBuffer = VK_NULL_HANDLE;
        VkDeviceMemory indexMemory = VK_NULL_HANDLE;
        std::uint32_t indexCount = 0;
    };
    struct TextureRecord {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
        std::uint32_t format = 0;
        std::uint32_t mipLevels = 0;
        bool blockCompressed = false;
    };
    struct SceneResources {
        HostBuffer lights, clusters, lightIndices, constants, boxes, rtConstants, bones;
        VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    };
    struct RayTracingScene {
        VkBuffer geometryBuffer = VK_NULL_HANDLE;
        VkDeviceMemory geometryMemory = VK_NULL_HANDLE;
        VkAccelerationStructureKHR bottomLevel = VK_NULL_HANDLE;
        VkBuffer bottomBuffer = VK_NULL_HANDLE;
        VkDeviceMemory bottomMemory = VK_NULL_HANDLE;
        VkAccelerationStructureKHR topLevel = VK_NULL_HANDLE;
        VkBuffer topBuffer = VK_NULL_HANDLE;
        VkDeviceMemory topMemory = VK_NULL_HANDLE;
        VkBuffer bottomScratch = VK_NULL_HANDLE;
        VkDeviceMemory bottomScratchMemory = VK_NULL_HANDLE;
        VkBuffer topScratch = VK_NULL_HANDLE;
        VkDeviceMemory topScratchMemory = VK_NULL_HANDLE;
        VkBuffer instanceBuffer = VK_NULL_HANDLE;
        VkDeviceMemory instanceMemory = VK_NULL_HANDLE;
    };
    struct FrameSlot {
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        VkCommandBuffer secondCommandBuffer = VK_NULL_HANDLE;
        VkFence inFlight = VK_NULL_HANDLE;
        VkSemaphore imageAvailable = VK_NULL_HANDLE;
        VkSemaphore renderFinished = VK_NULL_HANDLE;
        bool queriesWritten = false;
        HostBuffer instances;
        HostBuffer indirect;
        SceneResources scene;
        RayTracingScene rayTracing;
    };

    // Lifetime (VulkanContext.cpp)
    bool createInstance();
    bool selectPhysicalDevice();
    bool createDevice();
    QueueFamilies findQueueFamilies(VkPhysicalDevice gpu) const;
    bool hasRequiredDeviceExtensions(VkPhysicalDevice gpu) const;
    SwapchainSupport querySwapchainSupport(VkPhysicalDevice gpu) const;
    bool createCommandObjects();
    bool createSyncObjects();
    bool hardwareRayTracingLive() const;
    bool linkedDeviceGroup() const { return deviceGroup_.size() > 1; }
    void destroyRayTracingScene(RayTracingScene& scene);

    // Resources (VulkanResources.cpp)
    // Memory of a type with `properties`; on a linked device group it covers
    // the group's device mask. Leaves `memory` null on failure.
    bool allocateMemory(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags properties,
                        VkMemoryAllocateFlags allocateFlags, VkDeviceMemory& memory);
    bool createBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties, VkBuffer& buffer,
                      VkDeviceMemory& memory, VkMemoryAllocateFlags allocateFlags = 0);
    bool uploadToBuffer(const void* data, VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer,
                        VkDeviceMemory& memory);
    bool copyBufferOnce(VkBuffer source, VkBuffer destination, VkDeviceSize size);
    bool growHostBuffer(HostBuffer& record, VkDeviceSize size, VkBufferUsageFlags usage);
    void destroyHostBuffer(HostBuffer& record);
    void destroyBuffer(VkBuffer& buffer, VkDeviceMemory& memory);
    bool submitOnce(VkCommandBuffer commandBuffer);
    bool createDescriptorResources();
    bool createSceneDescriptorSets();
    bool createGeometryKit();
    VkShaderModule createShaderModule(const std::vector<std::uint32_t>& words);
    bool createMaterialPipeline();
    bool imageFormatSampleable(VkFormat format) const;

    // Swapchain (VulkanSwapchain.cpp)
    bool createSwapchain();
    void destroySwapchainResources();
    bool createDepthTargets();
    bool createMotionVectorTargets();
    bool createOffscreenTargets();
    // One image, its memory and its view per swapchain image, sized like the window.
    bool createWindowTargets(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect,
                             std::vector<VkImage>& images, std::vector<VkDeviceMemory>& memories,
                             std::vector<VkImageView>& views);
    // One scene framebuffer per swapchain image: the colour view, motion vectors and depth.
    bool createSceneFramebuffers(VkRenderPass pass, const std::vector<VkImageView>& colourViews,
                                 std::vector<VkFramebuffer>& framebuffers);
    bool createUiRenderPass();
    bool createSceneRenderPass(bool offscreen, VkRenderPass& pass);
    bool createImage2D(VkExtent2D extent, VkFormat format, VkImageUsageFlags usage, VkImage& image,
                       VkDeviceMemory& memory);
    VkImageView createView(VkImage image, VkFormat format, VkImageAspectFlags aspect, std::uint32_t levels);

    // Upscaler hooks (the plugin host fills these in).
    bool createUpscaler();
    void destroyUpscaler();
    bool dispatchUpscaler(VkCommandBuffer commandBuffer, std::uint32_t imageIndex, VkExtent2D renderExtent,
                          double frameSeconds);
    VkImage upscalerOutputImage(std::uint32_t imageIndex) const;
    VkFormat chooseUpscalerOutputFormat() const;

    // Explicit second-GPU worker, split frame and host-staging composition
    // (VulkanMultiGpu.cpp).
    bool setupExplicitGpuWorker(const RenderBackendConfig& config);
    void destroyExplicitWorker();
    bool createCrossAdapterBridge();
    void destroyCrossAdapterBridge();
    bool growReadbackBuffer(VkDeviceSize bytes);
    bool growStagingUploadBuffer(VkDeviceSize bytes);
    bool copyHalfToReadback(VkCommandBuffer commandBuffer, std::uint32_t imageIndex, std::uint32_t x,
                            std::uint32_t width, std::uint32_t height);
    bool compositeHalfFromStaging(VkCommandBuffer commandBuffer, std::uint32_t imageIndex,
                                  const std::vector<std::uint8_t>& bytes, std::uint32_t x, std::uint32_t width,
                                  std::uint32_t height);
    bool drawWorkerHalf(const RenderFrame& frame, std::uint32_t left, std::uint32_t right, std::uint32_t slotIndex);
    void failOverToPrimary();

    // UI pass recording and the UI renderer's restart around swapchain rebuilds
    // (VulkanUi.cpp). A rebuild keeps the UI library's context alive, so a
    // frame callback that changes a display setting mid-frame is safe.
    void recordUi(VkCommandBuffer commandBuffer);
    void suspendUiRenderer();
    bool resumeUiRenderer();

    // Frame (VulkanFrame.cpp)
    // Keeps a drawn frame's view-projection for the next frame's motion
    // vectors and moves on to the next frame slot.
    void finishFrame(const RenderFrame* frame);
    bool uploadFrameSceneData(const PreparedRenderFrame& prepared, PixelExtent renderExtent);
    bool uploadRayTracingScene(const PreparedRenderFrame& prepared, VkCommandBuffer commandBuffer);
    bool uploadHardwareRayTracingScene(const PreparedRenderFrame& prepared, VkCommandBuffer commandBuffer);
    bool createDeviceAddressBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties,
                                   VkBuffer& buffer, VkDeviceMemory& memory);
    void bindDescriptorSets(VkCommandBuffer cb, const DrawItem& item, bool useCache);
    void bindVertexBuffers(VkCommandBuffer cb, VkBuffer geometry, VkBuffer instances);
    VkBuffer builtinGeometrySource(const RenderFrame* frame) const;
    void resetTemporalHistory();

    // Window and instance
    SDL_Window* window_ = nullptr;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
    bool startedVideo_ = false;

    // GPU
    VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
    std::string gpuName_;
    QueueFamilies families_;
    std::vector<VkPhysicalDevice> deviceGroup_;
    std::uint32_t deviceMask_ = 1;
    std::uint32_t groupPresentModes_ = 0;
    bool linkedSplitFrame_ = false;
    VkPhysicalDeviceProperties gpuProperties_{};
    VkPhysicalDeviceMemoryProperties memoryProperties_{};

    // Multi-GPU state (the split-frame road keeps its hooks here).
    MultiGpuMode multiGpuMode_ = MultiGpuMode::Auto;
    bool workerPresent_ = false;
    bool autoMode_ = false;
    bool autoEngaged_ = false;
    bool isWorker_ = false;
    std::uint32_t overBudgetFrames_ = 0;
    std::uint32_t underBudgetFrames_ = 0;
    std::int32_t forcedGpuIndex_ = -1;
    float primaryShare_ = 0.5f;
    std::string multiGpuStatus_ = "Single GPU";
    std::unique_ptr<VulkanContext> worker_;  // the owned worker context
    bool bridgeActive_ = false;              // no cross-adapter bridge on this platform
    // Columns the scene pass draws while a split frame is drawn (width 0: all).
    std::uint32_t sliceX_ = 0;
    std::uint32_t sliceWidth_ = 0;
    // Worker side: the half being drawn (width 0: none), its bridge slot and
    // the last read-back half.
    std::uint32_t halfX_ = 0;
    std::uint32_t halfWidth_ = 0;
    std::uint32_t bridgeSlot_ = 0;
    std::uint32_t readbackWidth_ = 0;
    std::uint32_t readbackHeight_ = 0;
    std::vector<std::uint8_t> readbackBytes_;
    HostBuffer readbackBuffer_;
    // Primary side: one upload buffer per frame in flight, so a frame still on
    // the GPU never reads bytes the next frame is writing.
    std::array<HostBuffer, kFramesInFlight> stagingUpload_{};

    // Device
    RenderBackendConfig config_;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue graphicsQueue_ = VK_NULL_HANDLE;
    VkQueue presentQueue_ = VK_NULL_HANDLE;
    bool multiDrawIndirect_ = false;
    bool drawIndirectFirstInstance_ = false;
    bool samplerAnisotropy_ = false;
    bool independentBlend_ = false;

    // Ray-tracing device functions (loaded only for the hardware path)
    PFN_vkCreateAccelerationStructureKHR vkCreateAccelerationStructure_ = nullptr;
    PFN_vkDestroyAccelerationStructureKHR vkDestroyAccelerationStructure_ = nullptr;
    PFN_vkGetAccelerationStructureBuildSizesKHR vkGetAccelerationStructureBuildSizes_ = nullptr;
    PFN_vkCmdBuildAccelerationStructuresKHR vkCmdBuildAccelerationStructures_ = nullptr;
    PFN_vkGetAccelerationStructureDeviceAddressKHR vkGetAccelerationStructureDeviceAddress_ = nullptr;

    // Commands, timing and frames in flight
    VkCommandPool commandPool_ = VK_NULL_HANDLE;
    VkQueryPool timestampPool_ = VK_NULL_HANDLE;
    float timestampPeriod_ = 1.0f;
    float gpuMs_ = 0.0f;
    std::array<FrameSlot, kFramesInFlight> slots_{};
    std::uint32_t frameSlot_ = 0;

    // Configuration copies
    bool vsync_ = false;
    std::uint32_t frameRateLimit_ = 250;
    float mouseSensitivity_ = 1.0f;
    bool invertMouseY_ = false;
    bool multiplayer_ = false;
    bool startInMainMenu_ = false;
    bool hidden_ = false;
    bool fullscreen_ = false;
    RayTracingSettings rtSettings_;
    RayTracingCapabilities rtCapabilities_;
    RayTracingStatus rtStatus_;
    UpscalingSettings upSettings_;
    UpscalingCapabilities upCapabilities_;
    UpscalingStatus upStatus_;
    std::uint64_t upscalerDispatches_ = 0;

    // Upscaler plugin host (VulkanUpscaling.cpp): one output image per
    // swapchain image, the loaded plugin and its instance.
    std::vector<VkImage> upscaleImages_;
    std::vector<VkDeviceMemory> upscaleMemories_;
    std::vector<VkImageView> upscaleViews_;
    VkFormat upscaleFormat_ = VK_FORMAT_UNDEFINED;
    std::shared_ptr<UpscalerModule> upscalerModule_;
    std::uint64_t upscalerInstance_ = 0;
    bool upscalerLive_ = false;

    // Lifetime flags
    bool initialized_ = false;
    bool uiStarted_ = false;

    // UI library state (VulkanUi.cpp)
    std::shared_ptr<ImGuiRenderer> uiRenderer_;
    ImGuiContext* uiContext_ = nullptr;
    int uiDrawnFrame_ = -1;  // the UI frame whose draw data was drawn last

    // Swapchain and targets
    VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
    std::vector<VkImage> swapchainImages_;
    std::vector<VkImageView> swapchainViews_;
    VkFormat swapchainFormat_ = VK_FORMAT_UNDEFINED;
    VkExtent2D swapchainExtent_{0, 0};
    int swapchainWindowSize_[2] = {0, 0};  // window pixels when the swapchain was made
    VkPresentModeKHR presentMode_ = VK_PRESENT_MODE_FIFO_KHR;
    VkFormat depthFormat_ = VK_FORMAT_UNDEFINED;
    std::vector<VkImage> depthImages_;
    std::vector<VkDeviceMemory> depthMemories_;
    std::vector<VkImageView> depthViews_;
    std::vector<VkImage> motionImages_;
    std::vector<VkDeviceMemory> motionMemories_;
    std::vector<VkImageView> motionViews_;
    std::vector<VkImage> offscreenImages_;
    std::vector<VkDeviceMemory> offscreenMemories_;
    std::vector<VkImageView> offscreenViews_;
    VkRenderPass directPass_ = VK_NULL_HANDLE;
    std::vector<VkFramebuffer> directFramebuffers_;
    VkRenderPass offscreenPass_ = VK_NULL_HANDLE;
    std::vector<VkFramebuffer> offscreenFramebuffers_;
    VkRenderPass uiPass_ = VK_NULL_HANDLE;
    std::vector<VkFramebuffer> uiFramebuffers_;
    VkPipelineLayout pipelineLayout_ = VK_NULL_HANDLE;
    VkPipeline materialPipeline_ = VK_NULL_HANDLE;

    // Resources
    std::vector<MeshRecord> meshes_;
    std::vector<TextureRecord> textures_;
    VkDescriptorSetLayout textureLayout_ = VK_NULL_HANDLE;
    VkDescriptorPool texturePool_ = VK_NULL_HANDLE;
    std::uint32_t texturePoolUsed_ = 0;
    bool texturePoolExhaustedLogged_ = false;
    VkSampler sampler_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout sceneLayout_ = VK_NULL_HANDLE;
    VkDescriptorPool scenePool_ = VK_NULL_HANDLE;
    VkBuffer geometryHost_ = VK_NULL_HANDLE;
    VkDeviceMemory geometryHostMemory_ = VK_NULL_HANDLE;
    VkBuffer geometryDevice_ = VK_NULL_HANDLE;
    VkDeviceMemory geometryDeviceMemory_ = VK_NULL_HANDLE;
    ShapeRange boxRange_{0, 36};
    ShapeRange cylinderRange_{36, 240};

    // Frame state
    DynamicResolution dynamicResolution_;
    float nominalFrameMs_ = 16.6667f;
    float cameraNear_ = 0.06f;
    float cameraFar_ = 350.0f;
    float cameraFov_ = 1.3613568f;
    float pixelJitter_[2] = {0.0f, 0.0f};
    float clipJitter_[2] = {0.0f, 0.0f};
    std::uint64_t jitterIndex_ = 0;
    glm::mat4 previousViewProjection_{1.0f};
    bool previousValid_ = false;
    DrawStats drawStats_;
    // Descriptor sets bound last in the frame being recorded.
    VkDescriptorSet boundSet0_ = VK_NULL_HANDLE;
    VkDescriptorSet boundSet2_ = VK_NULL_HANDLE;
    VkDescriptorSet boundSet3_ = VK_NULL_HANDLE;

    std::unique_ptr<RenderOptimizer> optimizer_;
};

// A buffer's device address (vkGetBufferDeviceAddress, else its KHR form); 0 when neither exists.
std::uint64_t loadBufferDeviceAddress(VkDevice device, VkBuffer buffer);

} // namespace halvek
