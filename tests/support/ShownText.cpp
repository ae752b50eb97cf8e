// The end of a window's shown text, from the glyph quads of its draw list.
#include "tests/support/ShownText.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace halvek::test {

namespace {
// One glyph as the font draws it: four corners, the top-left one first.
struct Glyph {
    ImVec2 min;
    ImVec2 max;
    unsigned int codepoint = 0;
};

std::vector<Glyph> textGlyphs(const ImGuiWindow& window) {
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    const ImU32 disabled = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    std::map<std::pair<float, float>, unsigned int> byCell;
    const ImFont* font = ImGui::GetFont();
    for (const ImFontGlyph& glyph : font->Glyphs) byCell[{glyph.U0, glyph.V0}] = glyph.Codepoint;

    std::vector<Glyph> glyphs;
    const ImVector<ImDrawVert>& v = window.DrawList->VtxBuffer;
    for (int i = 0; i + 3 < v.Size; ++i) {
        if (v[i].col != text && v[i].col != disabled) continue;
        const auto cell = byCell.find({v[i].uv.x, v[i].uv.y});
        if (cell == byCell.end()) continue;
        const bool quad = v[i + 1].pos.y == v[i].pos.y && v[i + 2].pos.x == v[i + 1].pos.x &&
                          v[i + 3].pos.x == v[i].pos.x && v[i + 3].pos.y == v[i + 2].pos.y;
        if (!quad) continue;
        glyphs.push_back({v[i].pos, v[i + 2].pos, cell->second});
        i += 3;
    }
    return glyphs;
}
} // namespace

TextEnd shownTextEnd(const ImGuiWindow& window) {
    const std::vector<Glyph> glyphs = textGlyphs(window);
    TextEnd end;
    for (const Glyph& glyph : glyphs) {
        if (glyph.max.x > end.x) end = {glyph.max.x, glyph.min.y, {}};
    }
    if (end.x < 0.0f) return end;
    // The text of that row, glyphs left to right.
    std::vector<const Glyph*> row;
    for (const Glyph& glyph : glyphs) {
        if (glyph.min.y <= end.y + 4.0f && glyph.max.y >= end.y + 4.0f) row.push_back(&glyph);
    }
    std::sort(row.begin(), row.end(), [](const Glyph* a, const Glyph* b) { return a->min.x < b->min.x; });
    for (const Glyph* glyph : row) {
        char utf8[5];
        end.line += ImTextCharToUtf8(utf8, glyph->codepoint);
    }
    return end;
}

TextEnd shownTextEndScrolling(ImGuiWindow& window, const std::function<void()>& frame) {
    TextEnd end;
    const float step = std::max(window.InnerRect.GetHeight() * 0.5f, 20.0f);
    for (float scroll = 0.0f;; scroll += step) {
        ImGui::SetScrollY(&window, scroll);
        frame();
        frame();  // the scroll lands at the start of the first frame
        const TextEnd seen = shownTextEnd(window);
        if (seen.x > end.x) end = seen;
        if (scroll >= window.ScrollMax.y) break;
    }
    ImGui::SetScrollY(&window, 0.0f);
    frame();
    return end;
}

} // namespace halvek::test
