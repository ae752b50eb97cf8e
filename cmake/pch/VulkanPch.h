// Precompiled for the Vulkan backend: the standard set, the Vulkan and SDL
// headers and Dear ImGui.
#pragma once

#include "cmake/pch/StdPch.h"

#include <SDL2/SDL.h>
#include <imgui.h>
#include <vulkan/vulkan.h>
