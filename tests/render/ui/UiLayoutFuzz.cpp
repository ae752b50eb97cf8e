// Fuzz entry for the layout file: the input is "halvek_layout.ini", read as
// the editor reads it at start into a fresh UI context, which then draws a
// few frames with windows and tables that use every kind of saved column
// setting. Nothing may crash or trip the UI library's own checks (they abort).
// What the reader hands over must read back to itself, and what the library
// writes after using it must be taken whole on the next start.
#include "render/ui/UiLayoutFile.h"
#include "render/ui/UiLayoutText.h"
#include "tests/support/FuzzInputFile.h"

#include <imgui.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// One font atlas for every context: building it is most of a context's cost.
ImFontAtlas* sharedFonts() {
    static ImFontAtlas* const fonts = [] {
        auto* atlas = new ImFontAtlas();
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
        return atlas;
    }();
    return fonts;
}

void table(const char* id, int columns) {
    constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable |
                                       ImGuiTableFlags_Hideable | ImGuiTableFlags_Sortable |
                                       ImGuiTableFlags_SortMulti;
    if (!ImGui::BeginTable(id, columns, kFlags)) return;
    for (int c = 0; c < columns; ++c) {
        const char* names[] = {"a", "b", "c", "d", "e"};
        if (c % 2 == 0)
            ImGui::TableSetupColumn(names[c % 5], ImGuiTableColumnFlags_WidthStretch, 1.0f + c, c == 2 ? 0x1234u : 0u);
        else
            ImGui::TableSetupColumn(names[c % 5], ImGuiTableColumnFlags_WidthFixed, c == 1 ? 60.0f : 0.0f);
    }
    ImGui::TableHeadersRow();
    if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs()) {
        for (int i = 0; i < specs->SpecsCount; ++i) check(specs->Specs[i].ColumnIndex < columns);
        specs->SpecsDirty = false;
    }
    for (int row = 0; row < 3; ++row) {
        ImGui::TableNextRow();
        for (int c = 0; c < columns; ++c) {
            ImGui::TableSetColumnIndex(c);
            ImGui::TextUnformatted("cell");
        }
    }
    ImGui::EndTable();
}

void frame() {
    ImGui::NewFrame();
    ImGui::Begin("Hierarchy###Hierarchy");
    table("wide", 5);
    ImGui::End();
    ImGui::Begin("Console###Console");
    table("narrow", 2);
    ImGui::End();
    ImGui::Begin("Tools", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::TextUnformatted("tools");
    ImGui::End();
    ImGui::Render();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = halvek::test::writeFuzzInput("halvek_layout.ini", data, size);

    const halvek::UiLayoutText checked =
        halvek::checkUiLayoutText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (checked.problem.empty()) {
        const halvek::UiLayoutText again = halvek::checkUiLayoutText(checked.text);
        check(again.problem.empty() && again.text == checked.text);
    } else {
        check(checked.text.empty());
    }

    ImGuiContext* context = ImGui::CreateContext(sharedFonts());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280.0f, 720.0f);
    io.DeltaTime = 1.0f / 60.0f;
    const bool loaded = halvek::loadUiLayout(file);
    check(loaded == (checked.problem.empty() && size <= halvek::kMaxUiLayoutBytes));
    for (int i = 0; i < 3; ++i) frame();
    const std::string saved = ImGui::SaveIniSettingsToMemory();
    ImGui::DestroyContext(context);
    check(halvek::checkUiLayoutText(saved).problem.empty());
    return 0;
}
