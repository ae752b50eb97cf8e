// Counts Vulkan validation errors of the backend's instances. Off by default;
// tests switch it on so that any validation error fails them. When on, the
// backend adds VK_EXT_debug_utils to its instance (if offered) and installs a
// messenger that prints and counts every error message.
#pragma once

#include <cstdint>
#include <string>

#include <vulkan/vulkan.h>

namespace halvek {

class ValidationMonitor {
public:
    static void enable(bool on);
    static bool enabled();
    static std::uint64_t errorCount();
    static std::string lastError();
    static void reset();

    // Used by the backend around its instance.
    static VkDebugUtilsMessengerCreateInfoEXT messengerInfo();
    static VKAPI_ATTR VkBool32 VKAPI_CALL callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT types,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);
};

} // namespace halvek
