// Process-wide counter of validation errors.
#include "render/vulkan/ValidationMonitor.h"

#include <atomic>
#include <iostream>
#include <mutex>

namespace halvek {

namespace {
// Shared by the whole process: atomics for the switch and the count, and a mutex that guards only
// the last message text.
std::atomic<bool> gEnabled{false};
std::atomic<std::uint64_t> gErrors{0};
std::mutex gMutex;
std::string gLast;
} // namespace

void ValidationMonitor::enable(bool on) { gEnabled = on; }
bool ValidationMonitor::enabled() { return gEnabled; }
std::uint64_t ValidationMonitor::errorCount() { return gErrors; }

std::string ValidationMonitor::lastError() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gLast;
}

// The count and the text are cleared one after the other, not as one step.
void ValidationMonitor::reset() {
    gErrors = 0;
    std::lock_guard<std::mutex> lock(gMutex);
    gLast.clear();
}

VkDebugUtilsMessengerCreateInfoEXT ValidationMonitor::messengerInfo() {
    VkDebugUtilsMessengerCreateInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    // Asks for errors and warnings of the general, validation and performance types; the callback
    // then filters them.
    info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    info.pfnUserCallback = &ValidationMonitor::callback;
    return info;
}

VKAPI_ATTR VkBool32 VKAPI_CALL ValidationMonitor::callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                           VkDebugUtilsMessageTypeFlagsEXT types,
                                                           const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    // A missing callback data or message reads as empty text.
    const char* text = data && data->pMessage ? data->pMessage : "";
    // An error of any type replaces the last message and is printed, but only validation errors
    // are counted. A warning is printed only when it is of the validation type; other warnings are
    // dropped.
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        if (types & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT) ++gErrors;
        std::lock_guard<std::mutex> lock(gMutex);
        gLast = text;
        std::cerr << "[Validation] " << text << '\n';
    } else if (types & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT) {
        std::cerr << "[Validation warning] " << text << '\n';
    }
    // Returning VK_FALSE lets the Vulkan call that raised the message carry on.
    return VK_FALSE;
}

} // namespace halvek
