// The editor's UI font for headless interface tests.
#include "tests/support/EditorFont.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "render/ui/UiFont.h"

namespace halvek::test {

void useEditorFont() {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    ASSERT_NE(loadUiFont(io), nullptr) << "no UI font on this machine";
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);  // builds the atlas
}

float typedNumberFieldWidth() {
    return ImGui::CalcTextSize("-1234.567").x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

} // namespace halvek::test
