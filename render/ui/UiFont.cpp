// The editor's UI font and its glyph ranges.
#include "render/ui/UiFont.h"

#include <filesystem>
#include <system_error>

#include <imgui.h>

namespace halvek {

namespace {
// Latin-1 and Latin Extended-A, plus the few symbols the editor's toolbar and
// hierarchy show (play and stop triangles, blocks, diamonds, the check mark).
const ImWchar kUiGlyphRanges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x25A0, 0x25FF, 0x2713, 0x2713, 0};

const char* const kUiFontFiles[] = {
    "C:/Windows/Fonts/segoeui.ttf",
    "C:/Windows/Fonts/arial.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};
constexpr float kUiFontPixels = 15.0f;
} // namespace

const char* loadUiFont(ImGuiIO& io) {
    for (const char* file : kUiFontFiles) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) continue;
        if (io.Fonts->AddFontFromFileTTF(file, kUiFontPixels, nullptr, kUiGlyphRanges) != nullptr) return file;
    }
    return nullptr;
}

} // namespace halvek
