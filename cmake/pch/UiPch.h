// Precompiled for the editor and game libraries: the standard set and Dear ImGui.
#pragma once

#include "cmake/pch/StdPch.h"

#include <imgui.h>
#include <imgui_internal.h>
