// Widget helpers shared by the Inspector's sections: text fields over a fixed
// buffer, narrow fields through a 32-bit copy, clamped drags and sliders, and
// the section heading and label column shared with other panels. Every helper
// hands its label to the panel's label column; a labelled widget drawn
// without a helper passes its label through columnLabel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "editor/panels/LabelColumn.h"
#include "editor/panels/SectionHeading.h"

namespace halvek::inspector {

// Copies `text` into `buffer` (of `size` bytes, zero-filled) cut to at most
// size - 1 bytes without splitting a UTF-8 character.
void fillTextBuffer(std::string_view text, char* buffer, std::size_t size);

// A text field over a `bufferSize`-byte buffer filled from `value` each frame;
// an edit assigns the whole buffer back. True when edited.
bool textField(const char* label, std::string& value, std::size_t bufferSize);

// Drags and sliders whose typed (Ctrl+click) entries are clamped to the range
// too. A drag with both bounds 0 has no limit.
bool dragFloat(const char* label, float& value, float step, float min, float max, const char* format);
bool dragFloat3(const char* label, float* values, float step, float min, float max, const char* format);
bool sliderFloat(const char* label, float& value, float min, float max, const char* format);
bool sliderInt(const char* label, int& value, int min, int max);

// An integer slider over a u16 or u32 field, written only when changed.
bool sliderU16(const char* label, std::uint16_t& value, int min, int max);
bool sliderU32(const char* label, std::uint32_t& value, int min, int max);

// A combo over a u8-backed enumeration, written only when changed.
template <typename Enum>
bool enumCombo(const char* label, Enum& value, const char* const* items, int count);
bool comboIndex(const char* label, int& index, const char* const* items, int count);

template <typename Enum>
bool enumCombo(const char* label, Enum& value, const char* const* items, int count) {
    int index = static_cast<int>(value);
    if (!comboIndex(label, index, items, count)) return false;
    value = static_cast<Enum>(index);
    return true;
}

} // namespace halvek::inspector
