// Widget helpers shared by the Inspector's sections.
#include "editor/panels/inspector/InspectorWidgets.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <imgui.h>

#include "editor/panels/LabelColumn.h"

namespace halvek::inspector {

namespace {
constexpr ImGuiSliderFlags kClamp = ImGuiSliderFlags_AlwaysClamp;

// Longest prefix of at most `limit` bytes that ends on a character boundary.
std::size_t utf8Cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t cut = limit;
    // Step back over continuation bytes (10xxxxxx) to the start of the split
    // character, which is then left out whole.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) --cut;
    return cut;
}
} // namespace

void fillTextBuffer(std::string_view text, char* buffer, std::size_t size) {
    if (size == 0) return;
    std::memset(buffer, 0, size);
    const std::size_t length = utf8Cut(text, size - 1);
    std::memcpy(buffer, text.data(), length);
}

bool textField(const char* label, std::string& value, std::size_t bufferSize) {
    // Field buffers are at most a few hundred bytes; one per call keeps the
    // helper free of shared state.
    std::vector<char> buffer(bufferSize, '\0');
    fillTextBuffer(value, buffer.data(), buffer.size());
    if (!ImGui::InputText(columnLabel(label), buffer.data(), buffer.size())) return false;
    value.assign(buffer.data());
    return true;
}

bool dragFloat(const char* label, float& value, float step, float min, float max, const char* format) {
    return ImGui::DragFloat(columnLabel(label), &value, step, min, max, format, kClamp);
}

bool dragFloat3(const char* label, float* values, float step, float min, float max, const char* format) {
    return ImGui::DragFloat3(columnLabel(label), values, step, min, max, format, kClamp);
}

bool sliderFloat(const char* label, float& value, float min, float max, const char* format) {
    return ImGui::SliderFloat(columnLabel(label), &value, min, max, format, kClamp);
}

bool sliderInt(const char* label, int& value, int min, int max) {
    return ImGui::SliderInt(columnLabel(label), &value, min, max, "%d", kClamp);
}

bool sliderU16(const char* label, std::uint16_t& value, int min, int max) {
    int copy = value;
    if (!sliderInt(label, copy, min, max)) return false;
    value = static_cast<std::uint16_t>(std::clamp(copy, min, max));
    return true;
}

bool sliderU32(const char* label, std::uint32_t& value, int min, int max) {
    int copy = static_cast<int>(std::min<std::uint32_t>(value, 0x7FFFFFFFu));
    if (!sliderInt(label, copy, min, max)) return false;
    value = static_cast<std::uint32_t>(std::clamp(copy, min, max));
    return true;
}

bool comboIndex(const char* label, int& index, const char* const* items, int count) {
    return ImGui::Combo(columnLabel(label), &index, items, count);
}

} // namespace halvek::inspector
