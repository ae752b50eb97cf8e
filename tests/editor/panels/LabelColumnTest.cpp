// The label column the panels measure as they draw: labelled widgets leave
// room for the widest label seen, from the frame a label first shows, line up
// from the next frame, grow back when a wide label goes, and never get
// narrower than a usable widget; rows of buttons wrap.
#include "editor/panels/LabelColumn.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "tests/support/EditorFont.h"
#include "tests/support/HeadlessUi.h"

namespace halvek {
namespace {

// Where one labelled widget was drawn.
struct Drawn {
    float widget = 0.0f;  // width of the widget itself, without its label
    float reach = 0.0f;   // right end of its label
};

class LabelColumnTest : public ::testing::Test {
protected:
    // One frame of a `width`-pixel window whose label column holds sliders
    // with `labels`, in order. Each window keeps a column of its own.
    std::vector<Drawn> frame(float width, const std::vector<std::string>& labels, const char* window = "Column") {
        std::vector<Drawn> drawn;
        ui_.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(width, 400.0f));
            ImGui::Begin(window, nullptr, ImGuiWindowFlags_NoSavedSettings);
            right_ = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
            {
                const LabelColumn column;
                for (const std::string& label : labels) {
                    float value = 0.5f;
                    ImGui::SliderFloat(columnLabel(label.c_str()), &value, 0.0f, 1.0f);
                    const float shown = ImGui::CalcTextSize(label.c_str(), nullptr, true).x;
                    const float gap = shown > 0.0f ? ImGui::GetStyle().ItemInnerSpacing.x : 0.0f;
                    drawn.push_back({ImGui::GetItemRectSize().x - gap - shown, ImGui::GetItemRectMax().x});
                }
            }
            ImGui::End();
        });
        return drawn;
    }

    void expectWhole(const std::vector<Drawn>& drawn) const {
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_LE(drawn[i].reach, right_ + 0.5f) << "label " << i << " is cut";
        }
    }

    static void expectAligned(const std::vector<Drawn>& drawn) {
        for (std::size_t i = 1; i < drawn.size(); ++i) EXPECT_FLOAT_EQ(drawn[i].widget, drawn[0].widget) << i;
    }

    test::HeadlessUi ui_;
    float right_ = 0.0f;
};

const std::string kShort = "Pitch";
const std::string kLong = "Streaming radius (tiles)";
const std::string kLonger = "Asset / prefab / WAV and a few more words";

TEST_F(LabelColumnTest, WidgetsLeaveRoomForTheWidestLabelWhereverItStands) {
    struct Case {
        const char* window;
        std::vector<std::string> labels;
        std::size_t widest;
    };
    const Case cases[] = {{"Middle", {kShort, kLong, kShort}, 1},
                          {"First", {kLong, kShort, kShort}, 0},
                          {"Last", {kShort, kShort, kLong}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        expectWhole(frame(400.0f, c.labels, c.window));
        const std::vector<Drawn> next = frame(400.0f, c.labels, c.window);
        expectWhole(next);
        expectAligned(next);
        // The widest label ends at the row's end: no room is left unused.
        EXPECT_GE(next[c.widest].reach, right_ - 1.0f);
    }
}

TEST_F(LabelColumnTest, AWiderLabelFitsInTheFrameItAppearsAndTheOthersFollow) {
    frame(400.0f, {kShort, kLong});
    // A widget shown only now (a section's field behind a check box).
    const std::vector<Drawn> appeared = frame(400.0f, {kShort, kLong, kLonger});
    expectWhole(appeared);
    const std::vector<Drawn> settled = frame(400.0f, {kShort, kLong, kLonger});
    expectWhole(settled);
    expectAligned(settled);
    EXPECT_LT(settled[0].widget, appeared[0].widget);
}

TEST_F(LabelColumnTest, WidgetsGrowBackWhenTheWidestLabelGoes) {
    frame(400.0f, {kShort, kLonger});
    const float squeezed = frame(400.0f, {kShort, kLonger})[0].widget;
    frame(400.0f, {kShort});
    const std::vector<Drawn> grown = frame(400.0f, {kShort});
    EXPECT_GT(grown[0].widget, squeezed);
    EXPECT_GE(grown[0].reach, right_ - 1.0f);
}

TEST_F(LabelColumnTest, OnlyTheShownPartOfALabelCounts) {
    frame(400.0f, {kShort, "X##" + kLonger});
    const std::vector<Drawn> drawn = frame(400.0f, {kShort, "X##" + kLonger});
    expectAligned(drawn);
    EXPECT_GE(drawn[0].reach, right_ - 1.0f) << "the column is as wide as \"" << kShort << "\"";
}

TEST_F(LabelColumnTest, ANarrowWindowKeepsWidgetsUsable) {
    test::useEditorFont();
    for (int i = 0; i < 2; ++i) {
        for (const Drawn& d : frame(150.0f, {kShort, kLonger})) EXPECT_GE(d.widget, test::typedNumberFieldWidth());
    }
}

TEST_F(LabelColumnTest, ButtonsWrapToANewRowWhenTheyWouldBeCut) {
    struct Case {
        float width;
        bool sameRow;
    };
    for (const Case c : {Case{400.0f, true}, Case{160.0f, false}}) {
        SCOPED_TRACE(c.width);
        float firstRow = 0.0f;
        float secondRow = 0.0f;
        float reach = 0.0f;
        ui_.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(c.width, 200.0f));
            ImGui::Begin("Buttons", nullptr, ImGuiWindowFlags_NoSavedSettings);
            ImGui::Button("Aktivovat WEIGHT PAINT");
            firstRow = ImGui::GetItemRectMin().y;
            buttonOnRow("Vyčistit weights");
            secondRow = ImGui::GetItemRectMin().y;
            reach = ImGui::GetItemRectMax().x;
            right_ = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
            ImGui::End();
        });
        EXPECT_EQ(secondRow == firstRow, c.sameRow);
        if (c.sameRow) {
            EXPECT_LE(reach, right_ + 0.5f);
        }
    }
}

} // namespace
} // namespace halvek
