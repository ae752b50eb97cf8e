// The Inspector's widget helpers on their own: text buffers cut on character
// boundaries, and Ctrl+click typing into drags and sliders clamped to range.
#include "editor/panels/inspector/InspectorWidgets.h"

#include <array>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/HeadlessUi.h"

namespace halvek::inspector {
namespace {

// One cut case: `size` is the whole buffer including its terminating zero, so at most `size` - 1
// bytes of `text` can be kept, and `expected` is what is left after backing off to a character
// boundary.
struct CutCase {
    std::string text;
    std::size_t size;
    std::string expected;
};

// With 8 bytes of buffer there are 7 bytes of room. "exactly7" loses its last byte. "abcdef" plus
// a two-byte letter needs 8 bytes, so the letter would split and is dropped whole. The 190-letter
// case has 191 bytes of room: the first byte of the two-byte letter would be cut, so only the
// letters are kept. With 189 letters, one two-byte letter fits exactly.
TEST(InspectorTextBuffer, CutsToTheBufferWithoutSplittingACharacter) {
    const std::string twoByte = "č";       // C4 8D
    const std::string threeByte = "€";     // E2 82 AC
    const std::string fourByte = "\xF0\x9F\x8C\xB2";  // a tree emoji
    const CutCase cases[] = {
        {"short", 8, "short"},
        {"exactly7", 8, "exactly"},
        {"abcde" + twoByte, 8, "abcde" + twoByte},
        {"abcdef" + twoByte, 8, "abcdef"},
        {"ab" + threeByte + "x", 5, "ab"},
        {"ab" + threeByte + "x", 6, "ab" + threeByte},
        {fourByte + fourByte, 8, fourByte},
        {twoByte, 2, ""},
        {"", 4, ""},
        {std::string(190, 'a') + twoByte + twoByte, 192, std::string(190, 'a')},
        {std::string(189, 'a') + twoByte + twoByte, 192, std::string(189, 'a') + twoByte},
    };
    for (const CutCase& c : cases) {
        // The buffer starts full of 'X' so that the loop below can prove every byte after the kept
        // text was set to zero.
        std::string buffer(c.size, 'X');
        fillTextBuffer(c.text, buffer.data(), buffer.size());
        // Reads up to the first zero, which is where the kept text ends.
        const std::string kept(buffer.c_str());
        EXPECT_EQ(kept, c.expected) << c.text << " / " << c.size;
        for (std::size_t i = kept.size(); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '\0');
    }
}

// Ctrl+clicks the widget drawn by `draw`, types `typed` and returns what the
// value became.
float typedWithCtrlClick(const std::function<bool(float&)>& draw, float start, const char* typed) {
    test::HeadlessUi ui;
    float value = start;
    ImVec2 centre;
    // Each frame draws the widget and records its centre, which the mouse needs for the next
    // frame.
    const auto frame = [&] {
        ui.frameInWindow("Widgets", [&] {
            draw(value);
            centre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                            (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
        });
    };
    // The first frame lays the widget out so its centre is known before the mouse is placed on it.
    frame();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = centre;
    io.KeyCtrl = true;
    io.MouseDown[0] = true;
    // Pressing with Ctrl held opens the widget's text entry instead of starting a drag.
    frame();
    io.MouseDown[0] = false;
    io.KeyCtrl = false;
    frame();
    test::typeText(typed);
    // Two more frames let the typed text reach `value`.
    frame();
    frame();
    return value;
}

TEST(InspectorClamp, CtrlClickTypingStaysInsideTheRange) {
    const auto drag = [](float& v) { return dragFloat("Scale", v, 0.02f, 0.01f, 100.0f, "%.3f"); };
    const auto slider = [](float& v) { return sliderFloat("Volume", v, 0.0f, 2.0f, "%.2f"); };
    // A drag whose minimum and maximum are both zero has no bounds, so -750 stays as typed.
    const auto unbounded = [](float& v) { return dragFloat("Speed", v, 0.05f, 0.0f, 0.0f, "%.3f"); };
    EXPECT_FLOAT_EQ(typedWithCtrlClick(drag, 1.0f, "500"), 100.0f);
    EXPECT_FLOAT_EQ(typedWithCtrlClick(drag, 1.0f, "-3"), 0.01f);
    EXPECT_FLOAT_EQ(typedWithCtrlClick(drag, 1.0f, "42"), 42.0f);
    EXPECT_FLOAT_EQ(typedWithCtrlClick(slider, 1.0f, "9"), 2.0f);
    EXPECT_FLOAT_EQ(typedWithCtrlClick(unbounded, 1.0f, "-750"), -750.0f);
}

// 70000 is past both the slider's 256 and the 16-bit field's own limit; the result must be the
// slider's maximum. The lambda copies `tiles` into the float so that the helper can report the
// integer value.
TEST(InspectorClamp, IntegerSliderOverANarrowFieldIsClamped) {
    std::uint16_t tiles = 4;
    const auto slider = [&](float& v) {
        const bool changed = sliderU16("Tiles", tiles, 1, 256);
        v = tiles;
        return changed;
    };
    EXPECT_FLOAT_EQ(typedWithCtrlClick(slider, 4.0f, "70000"), 256.0f);
}

} // namespace
} // namespace halvek::inspector
