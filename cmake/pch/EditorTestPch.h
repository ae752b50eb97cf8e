// Precompiled for the test programs of the editor: the test set, Dear ImGui,
// the editor state and the editor harness most of them drive.
#pragma once

#include "cmake/pch/TestPch.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "editor/state/EditorState.h"
#include "tests/support/EditorHarness.h"
