// The UI library (Dear ImGui) on the backend: start-up with the layout file
// and fonts, its SDL platform side, our Vulkan renderer for its draw data, the
// UI render pass and its recording, and the renderer's restart around
// swapchain rebuilds.
#include "render/vulkan/VulkanUiPass.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include <imgui.h>
#include <imgui_impl_sdl.h>

#include "platform/window/PlatformWindow.h"
#include "render/ui/UiFont.h"
#include "render/ui/UiLayoutFile.h"
#include "render/vulkan/ImGuiRenderer.h"
#include "render/vulkan/VulkanDevice.h"
#include "render/vulkan/VulkanSwapchain.h"
#include "render/vulkan/uifeed/UiEventFeed.h"

namespace halvek {

namespace {
// Where the layout file is, decided once at start-up.
std::string& layoutFilePath() {
    // Function-local static, so the path is built on first use and kept for the process's
    // lifetime.
    static std::string path;
    return path;
}

// Prefers the platform base path. Otherwise it uses the working directory plus a slash, or an
// empty string if that lookup fails, in which case the layout name is relative.
std::string executableFolder() {
    if (const auto base = platform::basePath()) return *base;
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string() : current.string() + "/";
}

void reportUiFont(const char* file) {
    if (file != nullptr) {
        std::cout << "[Editor] Unicode UI font: " << file << '\n';
    } else {
        std::cerr << "[Editor] Unicode UI font not found; Czech glyphs may be missing\n";
    }
}
} // namespace

// Calling start again after success does nothing. createPass must have run first, because pass_ is
// needed for the renderer's pipeline.
bool VulkanUiPass::start(const VulkanDevice& gpu, VkDescriptorSetLayout textureLayout, std::uint32_t frameSlots) {
    if (started_) return true;
    if (!gpu.window() || gpu.device() == VK_NULL_HANDLE || pass_ == VK_NULL_HANDLE) {
        std::cerr << "[Editor] ImGui Vulkan init failed\n";
        return false;
    }
    IMGUI_CHECKVERSION();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Our renderer honours per-command vertex offsets, so one draw list may
    // hold more vertices than 16-bit indices reach.
    io.BackendRendererName = "halvek_vulkan";
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;

    // The layout file is read and written here, not by the UI library: its
    // own writer opens the name as it finds it, links and all.
    layoutFilePath() = executableFolder() + "halvek_layout.ini";
    // A null file name stops the UI library from loading or saving its settings by itself;
    // loadUiLayout reads the file instead.
    io.IniFilename = nullptr;
    loadUiLayout(layoutFilePath());

    // loadUiFont returns the font file it used, or null when none loaded, which reportUiFont turns
    // into a warning.
    reportUiFont(loadUiFont(io));
    ImGui::StyleColorsDark();

    const auto dropContext = [this]() {
        ImGui::DestroyContext(context_);
        context_ = nullptr;
    };
    // Each failure undoes only what was set up before it: here just the context; below, the
    // renderer, the SDL side and then the context.
    if (!ImGui_ImplSDL2_InitForVulkan(gpu.window())) {
        std::cerr << "[Editor] ImGui SDL3 init failed\n";
        dropContext();
        return false;
    }

    auto renderer = std::make_shared<ImGuiRenderer>();
    ImGuiRenderer::Device device;
    device.physicalDevice = gpu.physical();
    device.device = gpu.device();
    device.queue = gpu.graphicsQueue();
    device.queueFamily = *gpu.families().graphics;
    device.textureLayout = textureLayout;
    device.frameSlots = frameSlots;
    std::string error;
    // The pipeline gets both the view format the UI draws through and the swapchain image format.
    // The font atlas is uploaded once the renderer exists.
    if (!renderer->create(device, error) || !renderer->createPipeline(pass_, viewFormat_, imageFormat_, error) ||
        !renderer->uploadFonts(error)) {
        std::cerr << "[Editor] ImGui Vulkan init failed\n";
        if (!error.empty()) std::cerr << "[Editor] " << error << '\n';
        renderer->destroy();
        ImGui_ImplSDL2_Shutdown();
        dropContext();
        return false;
    }
    renderer_ = std::move(renderer);
    // -1 matches no frame count, so the first recorded frame draws its UI data.
    drawnFrame_ = -1;
    started_ = true;
    std::cout << "[Editor] Native ImGui dockspace ready\n";
    std::cout.flush();
    return true;
}

void VulkanUiPass::shutdown(VkDevice device) {
    if (!started_) return;
    ImGui::SetCurrentContext(context_);
    // The layout is saved while the context is current, before the GPU wait and teardown.
    saveUiLayout(layoutFilePath());
    // The UI's buffers and font may still be read by frames in flight.
    if (device != VK_NULL_HANDLE) vkDeviceWaitIdle(device);
    if (renderer_) renderer_->destroy();
    renderer_.reset();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(context_);
    context_ = nullptr;
    drawnFrame_ = -1;
    started_ = false;
}

// Only the pipeline goes, so the context, fonts and buffers survive a swapchain rebuild. The pass
// and framebuffers are handled separately by destroyPass and createPass.
void VulkanUiPass::suspendRenderer() {
    if (!started_) return;
    saveUiLayout(layoutFilePath());
    if (renderer_) renderer_->destroyPipeline();
}

// Must follow createPass on the new swapchain, since the pipeline is rebuilt against pass_ and the
// formats stored there. Before start() it reports success and does nothing.
bool VulkanUiPass::resumeRenderer() {
    if (!started_) return true;
    std::string error;
    if (!renderer_ || !renderer_->createPipeline(pass_, viewFormat_, imageFormat_, error)) {
        std::cerr << "[Editor] ImGui Vulkan init failed\n";
        if (!error.empty()) std::cerr << "[Editor] " << error << '\n';
        return false;
    }
    return true;
}

bool VulkanUiPass::processEvent(const SDL_Event& event) {
    if (!started_) return false;
    return feedUiEvent(event);
}

void VulkanUiPass::beginFrame(VkDevice device) {
    if (!started_) return;
    ImGuiIO& io = ImGui::GetIO();
    // Fonts added after start-up need a new atlas on the GPU.
    if (renderer_ && (!io.Fonts->IsBuilt() || io.Fonts->TexID == nullptr)) {
        // The device is idled before a new atlas replaces the old one that earlier frames may
        // still read.
        vkDeviceWaitIdle(device);
        std::string error;
        if (!renderer_->uploadFonts(error)) std::cerr << "[Editor] " << error << '\n';
    }
    saveUiLayoutWhenAsked(layoutFilePath());
    ImGui_ImplSDL2_NewFrame();
    applyUiEventState();
}

void VulkanUiPass::syncTextInput() {
    if (!started_) return;
    const bool wanted = ImGui::GetIO().WantTextInput;
    // SDL text input is toggled only when it differs from what the UI wants, so nothing is called
    // on frames where both already agree.
    if (wanted == (SDL_IsTextInputActive() == SDL_TRUE)) return;
    if (wanted) {
        SDL_StartTextInput();
    } else {
        SDL_StopTextInput();
    }
}

std::uint32_t VulkanUiPass::lastDrawCalls() const { return renderer_ ? renderer_->lastDrawCalls() : 0; }

// framebuffers_ is indexed by the acquired image, so imageIndex must be below the number of UI
// views.
void VulkanUiPass::record(VkCommandBuffer commandBuffer, std::uint32_t imageIndex, VkExtent2D extent,
                          std::uint32_t frameSlot, const std::uint32_t* deviceMask) {
    VkRenderPassBeginInfo uiInfo{};
    uiInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    uiInfo.renderPass = pass_;
    uiInfo.framebuffer = framebuffers_[imageIndex];
    uiInfo.renderArea = {{0, 0}, extent};
    VkDeviceGroupRenderPassBeginInfo groupUi{};
    groupUi.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_RENDER_PASS_BEGIN_INFO;
    if (deviceMask) {
        groupUi.deviceMask = *deviceMask;
        uiInfo.pNext = &groupUi;
    }
    // The pass is begun and ended even when the UI is not started, so the image still ends in the
    // present layout.
    vkCmdBeginRenderPass(commandBuffer, &uiInfo, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport fullViewport{0.0f, 0.0f, static_cast<float>(extent.width), static_cast<float>(extent.height),
                                  0.0f, 1.0f};
    const VkRect2D fullScissor{{0, 0}, extent};
    vkCmdSetViewport(commandBuffer, 0, 1, &fullViewport);
    vkCmdSetScissor(commandBuffer, 0, 1, &fullScissor);
    if (started_ && renderer_) {
        // Draw data is drawn once: a turn that built no UI frame draws no UI.
        const int uiFrame = ImGui::GetFrameCount();
        const ImDrawData* data = ImGui::GetDrawData();
        // If the UI frame count has not moved since the last draw, the renderer records with no
        // draw data instead of repeating the old lists.
        if (data == nullptr || uiFrame == drawnFrame_) {
            renderer_->record(commandBuffer, nullptr, frameSlot, extent);
        } else {
            drawnFrame_ = uiFrame;
            renderer_->record(commandBuffer, data, frameSlot, extent);
        }
    }
    vkCmdEndRenderPass(commandBuffer);
}

bool VulkanUiPass::createPass(VkDevice device, const VulkanSwapchain& swapchain) {
    // Both formats are taken from the swapchain: the UNORM twin when one exists, otherwise format_
    // for both.
    viewFormat_ = swapchain.uiFormat();
    imageFormat_ = swapchain.format();
    VkAttachmentDescription attachment{};
    attachment.format = viewFormat_;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    // The attachment is loaded, not cleared, so the UI draws over the scene already in the image.
    // The initial colour-attachment layout matches where the direct scene pass leaves it.
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachment.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    const VkAttachmentReference colorRef{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colorRef;
    VkSubpassDependency dependency{};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    // Waits for earlier transfer writes as well as colour writes into the image, so a copied frame
    // is complete before the UI reads and blends over it.
    dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = 1;
    info.pAttachments = &attachment;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dependency;
    if (vkCreateRenderPass(device, &info, nullptr, &pass_) != VK_SUCCESS) {
        pass_ = VK_NULL_HANDLE;
        return false;
    }
    // One framebuffer per UI view. Failing partway leaves the earlier ones in framebuffers_ for
    // destroyPass.
    for (std::size_t i = 0; i < swapchain.uiViews().size(); ++i) {
        VkFramebufferCreateInfo fb{};
        fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fb.renderPass = pass_;
        fb.attachmentCount = 1;
        fb.pAttachments = &swapchain.uiViews()[i];
        fb.width = swapchain.extent().width;
        fb.height = swapchain.extent().height;
        fb.layers = 1;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
        if (vkCreateFramebuffer(device, &fb, nullptr, &framebuffer) != VK_SUCCESS) return false;
        framebuffers_.push_back(framebuffer);
    }
    return true;
}

void VulkanUiPass::destroyPass(VkDevice device) {
    // Without a device nothing is destroyed, but the handles are still dropped so the next
    // createPass starts empty.
    if (device != VK_NULL_HANDLE) {
        for (VkFramebuffer fb : framebuffers_) {
            if (fb) vkDestroyFramebuffer(device, fb, nullptr);
        }
        if (pass_) vkDestroyRenderPass(device, pass_, nullptr);
    }
    framebuffers_.clear();
    pass_ = VK_NULL_HANDLE;
}

} // namespace halvek
