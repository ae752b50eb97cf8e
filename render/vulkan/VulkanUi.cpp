// The UI library (Dear ImGui) on the backend: start-up with the layout file
// and fonts, its SDL platform side, our Vulkan renderer for its draw data, the
// UI pass recording, and the renderer's restart around swapchain rebuilds.
#include "render/vulkan/VulkanContext.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include <imgui.h>
#include <imgui_impl_sdl.h>

#include "platform/window/PlatformWindow.h"
#include "render/vulkan/ImGuiRenderer.h"

namespace halvek {

namespace {
// The UI library keeps only a pointer to its settings file name, so the text
// lives for the whole process.
std::string& layoutFilePath() {
    static std::string path;
    return path;
}

// Latin-1 and Latin Extended-A, plus the few symbols the editor's toolbar and
// hierarchy show (play and stop triangles, blocks, diamonds, the check mark).
const ImWchar kUiGlyphRanges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x25A0, 0x25FF, 0x2713, 0x2713, 0};

const char* const kUiFontFiles[] = {
    "C:/Windows/Fonts/segoeui.ttf",
    "C:/Windows/Fonts/arial.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};
constexpr float kUiFontPixels = 15.0f;

std::string executableFolder() {
    if (const auto base = platform::basePath()) return *base;
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string() : current.string() + "/";
}

void loadUiFont(ImGuiIO& io) {
    for (const char* file : kUiFontFiles) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) continue;
        if (io.Fonts->AddFontFromFileTTF(file, kUiFontPixels, nullptr, kUiGlyphRanges) != nullptr) {
            std::cout << "[Editor] Unicode UI font: " << file << '\n';
            return;
        }
    }
    std::cerr << "[Editor] Unicode UI font not found; Czech glyphs may be missing\n";
}
} // namespace

bool VulkanContext::initImGui() {
    if (uiStarted_) return true;
    if (!window_ || device_ == VK_NULL_HANDLE || uiPass_ == VK_NULL_HANDLE) {
        std::cerr << "[Editor] ImGui Vulkan init failed\n";
        return false;
    }
    IMGUI_CHECKVERSION();
    uiContext_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(uiContext_);
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Our renderer honours per-command vertex offsets, so one draw list may
    // hold more vertices than 16-bit indices reach.
    io.BackendRendererName = "halvek_vulkan";
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;

    layoutFilePath() = executableFolder() + "halvek_layout.ini";
    io.IniFilename = layoutFilePath().c_str();

    loadUiFont(io);
    ImGui::StyleColorsDark();

    const auto dropContext = [this]() {
        ImGui::DestroyContext(uiContext_);
        uiContext_ = nullptr;
    };
    if (!ImGui_ImplSDL2_InitForVulkan(window_)) {
        std::cerr << "[Editor] ImGui SDL3 init failed\n";
        dropContext();
        return false;
    }

    auto renderer = std::make_shared<ImGuiRenderer>();
    ImGuiRenderer::Device device;
    device.physicalDevice = physicalDevice_;
    device.device = device_;
    device.queue = graphicsQueue_;
    device.queueFamily = *families_.graphics;
    device.textureLayout = textureLayout_;
    device.frameSlots = kFramesInFlight;
    std::string error;
    if (!renderer->create(device, error) || !renderer->createPipeline(uiPass_, swapchainFormat_, error) ||
        !renderer->uploadFonts(error)) {
        std::cerr << "[Editor] ImGui Vulkan init failed\n";
        if (!error.empty()) std::cerr << "[Editor] " << error << '\n';
        renderer->destroy();
        ImGui_ImplSDL2_Shutdown();
        dropContext();
        return false;
    }
    uiRenderer_ = std::move(renderer);
    uiDrawnFrame_ = -1;
    uiStarted_ = true;
    std::cout << "[Editor] Native ImGui dockspace ready\n";
    std::cout.flush();
    return true;
}

void VulkanContext::shutdownImGui() {
    if (!uiStarted_) return;
    ImGui::SetCurrentContext(uiContext_);
    const ImGuiIO& io = ImGui::GetIO();
    if (io.IniFilename && io.IniFilename[0] != '\0') ImGui::SaveIniSettingsToDisk(io.IniFilename);
    // The UI's buffers and font may still be read by frames in flight.
    if (device_ != VK_NULL_HANDLE) vkDeviceWaitIdle(device_);
    if (uiRenderer_) uiRenderer_->destroy();
    uiRenderer_.reset();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(uiContext_);
    uiContext_ = nullptr;
    uiDrawnFrame_ = -1;
    uiStarted_ = false;
}

void VulkanContext::suspendUiRenderer() {
    if (!uiStarted_) return;
    const ImGuiIO& io = ImGui::GetIO();
    if (io.IniFilename && io.IniFilename[0] != '\0') ImGui::SaveIniSettingsToDisk(io.IniFilename);
    if (uiRenderer_) uiRenderer_->destroyPipeline();
}

bool VulkanContext::resumeUiRenderer() {
    if (!uiStarted_) return true;
    std::string error;
    if (!uiRenderer_ || !uiRenderer_->createPipeline(uiPass_, swapchainFormat_, error)) {
        std::cerr << "[Editor] ImGui Vulkan init failed\n";
        if (!error.empty()) std::cerr << "[Editor] " << error << '\n';
        return false;
    }
    return true;
}

bool VulkanContext::processUiEvent(const SDL_Event& event) {
    if (!uiStarted_) return false;
    return ImGui_ImplSDL2_ProcessEvent(&event);
}

void VulkanContext::beginUiFrame() {
    if (!uiStarted_) return;
    ImGuiIO& io = ImGui::GetIO();
    // Fonts added after start-up need a new atlas on the GPU.
    if (uiRenderer_ && (!io.Fonts->IsBuilt() || io.Fonts->TexID == nullptr)) {
        vkDeviceWaitIdle(device_);
        std::string error;
        if (!uiRenderer_->uploadFonts(error)) std::cerr << "[Editor] " << error << '\n';
    }
    ImGui_ImplSDL2_NewFrame();
}

void VulkanContext::syncTextInputWithUi() {
    if (!uiStarted_) return;
    const bool wanted = ImGui::GetIO().WantTextInput;
    if (wanted == (SDL_IsTextInputActive() == SDL_TRUE)) return;
    if (wanted) {
        SDL_StartTextInput();
    } else {
        SDL_StopTextInput();
    }
}

std::uint32_t VulkanContext::lastUiDrawCalls() const { return uiRenderer_ ? uiRenderer_->lastDrawCalls() : 0; }

void VulkanContext::recordUi(VkCommandBuffer commandBuffer) {
    if (!uiStarted_ || !uiRenderer_) return;
    // Draw data is drawn once: a turn that built no UI frame draws no UI.
    const int uiFrame = ImGui::GetFrameCount();
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr || uiFrame == uiDrawnFrame_) {
        uiRenderer_->record(commandBuffer, nullptr, frameSlot_, swapchainExtent_);
        return;
    }
    uiDrawnFrame_ = uiFrame;
    uiRenderer_->record(commandBuffer, data, frameSlot_, swapchainExtent_);
}

} // namespace halvek
