// Creates the render backend: kind 0 is the Vulkan backend.
#pragma once

#include <memory>

#include "render/api/IRenderBackend.h"

namespace halvek {

// Kind 0 gives a new, uninitialised VulkanContext; any other kind gives null.
std::unique_ptr<IRenderBackend> createRenderBackend(int kind);

} // namespace halvek
