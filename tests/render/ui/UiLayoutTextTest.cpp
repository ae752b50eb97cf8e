// The layout text checker: what the UI library writes is handed back in its
// own format, anything it would trust blindly and choke on refuses the layout.
#include "render/ui/UiLayoutText.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace halvek {
namespace {

// The checker rebuilds the text instead of passing it through. Line ends become LF, and comments,
// blank lines, lines before the first header and sections other than Window and Table are dropped.
// Every entry ends in a blank line, table ids are padded to eight hex digits, column lines take
// single spaces, weights print without trailing zeros and UserID gains the 0x prefix.
TEST(UiLayoutText, TakesLayoutsAsTheLibraryWritesThem) {
    const struct {
        const char* what;
        std::string raw;
        std::string handed;
    } cases[] = {
        {"windows",
         "[Window][Debug##Default]\nPos=60,60\nSize=400,400\nCollapsed=0\n\n"
         "[Window][Viewport###Viewport]\nPos=-8,-32768\nSize=32767,0\nCollapsed=1\n\n",
         "[Window][Debug##Default]\nPos=60,60\nSize=400,400\nCollapsed=0\n\n"
         "[Window][Viewport###Viewport]\nPos=-8,-32768\nSize=32767,0\nCollapsed=1\n\n"},
        {"a table, the column ids written without the 0x the library reads",
         "[Table][0xC9A8A2B3,3]\nRefScale=13\nColumn 0  UserID=00001234 Weight=1.0000 Visible=1 Order=2 Sort=0v\n"
         "Column 1  Width=60 Visible=0 Order=0\nColumn 2  Width=0 Visible=1 Order=1 Sort=1^\n\n",
         "[Table][0xC9A8A2B3,3]\nRefScale=13\nColumn 0 UserID=0x00001234 Weight=1 Visible=1 Order=2 Sort=0v\n"
         "Column 1 Width=60 Visible=0 Order=0\nColumn 2 Width=0 Visible=1 Order=1 Sort=1^\n\n"},
        {"a table of the most columns, one set", "[Table][0x1,64]\nColumn 63 Order=63\n",
         "[Table][0x00000001,64]\nColumn 63 Order=63\n\n"},
        {"line ends, comments, blank lines, lines before the first entry, other kinds of entry",
         "stray line\r\n; comment\r\n[Docking][Data]\r\nDockSpace ID=0x1 Pos=0,0\r\n\r\n[Window][A]\rPos=1,2\r\r\n  \n",
         "[Window][A]\nPos=1,2\n\n"},
        {"names with brackets and controls", "[Window][a]b[c]\nSize=1,1\n[Window][]\n[Window][tab\there]\n",
         "[Window][a]b[c]\nSize=1,1\n\n[Window][]\n\n[Window][tab\there]\n\n"},
        {"a later entry replaces an earlier one, in the earlier one's place",
         "[Window][A###same]\nPos=1,1\n[Table][0x2,2]\nColumn 1 Width=5\n[Window][B###same]\nSize=3,3\n"
         "[Table][0x00000002,4]\nColumn 3 Visible=0\n",
         "[Window][A###same]\nSize=3,3\n\n[Table][0x00000002,4]\nColumn 3 Visible=0\n\n"},
        {"display orders only when every column listed has one",
         "[Table][0x3,3]\nColumn 0 Width=0 Order=-1\nColumn 1 Order=0\n[Table][0x4,3]\nColumn 0 Order=1\nColumn 2\n"
         "[Table][0x5,3]\nColumn 0 Order=1\nColumn 2 Order=0\n",
         "[Table][0x00000003,3]\nColumn 0 Width=0\nColumn 1\n\n[Table][0x00000004,3]\nColumn 0\nColumn 2\n\n"
         "[Table][0x00000005,3]\nColumn 0 Order=1\nColumn 2 Order=0\n\n"},
        {"nothing", "", ""},
    };
    // Names run to the last closing bracket and may be empty or hold a tab. A later entry with the
    // same id after ### keeps the first one's header and place but takes the later settings, and a
    // table's column count comes from the later header.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Orders are kept only when every listed column has one; Order=-1 is accepted but counts
        // as none, so table 3 loses Column 1's Order=0 too.
        const UiLayoutText checked = checkUiLayoutText(c.raw);
        EXPECT_EQ(checked.problem, "");
        EXPECT_EQ(checked.text, c.handed);
        // A second pass over the handed text must give it back unchanged.
        EXPECT_EQ(checkUiLayoutText(checked.text).text, checked.text);
    }
}

// Every refusal names its first offending line, counted from 1 with blank lines included, and
// leaves the text empty.
TEST(UiLayoutText, RefusesWhatTheLibraryWouldTrustBlindly) {
    const struct {
        std::string raw;
        std::string problem;
    } cases[] = {
        // The column count sizes the memory the library writes the columns to.
        {"[Table][0x00000001,-2]", "line 1: a table of -2 columns (1 to 64 can be)"},
        {"[Window][A]\n\n[Table][0x00000001,2147483647]\n", "line 3: a table of 2147483647 columns (1 to 64 can be)"},
        {"[Table][0x00000001,0]\n", "line 1: a table of 0 columns (1 to 64 can be)"},
        {"[Table][0x00000001,65]\n", "line 1: a table of 65 columns (1 to 64 can be)"},
        {"[Table][0x00000001,3junk]\n", "line 1: a table of 3junk columns (1 to 64 can be)"},
        {"[Table][0x123456789,3]\n", "line 1: \"0x123456789,3\" is no table id and column count"},
        {"[Table][x]\n", "line 1: \"x\" is no table id and column count"},
        // Column numbers, display orders and sort orders index arrays of that count.
        {"[Table][0x1,3]\nColumn 3 Width=10\n", "line 2: column 3 is not in a table of 3 columns"},
        {"[Table][0x1,3]\nColumn -1\n", "line 2: column -1 is not in a table of 3 columns"},
        {"[Table][0x1,3]\nColumn 0 Order=3\n", "line 2: Order=3 is out of range for a table of 3 columns"},
        {"[Table][0x1,3]\nColumn 0 Order=-2\n", "line 2: Order=-2 is out of range for a table of 3 columns"},
        {"[Table][0x1,3]\nColumn 0 Sort=64v\n", "line 2: Sort=64v is out of range for a table of 3 columns"},
        {"[Table][0x1,3]\nColumn 0 Sort=1\n", "line 2: Sort=1 is out of range for a table of 3 columns"},
        // Widths and weights that lay the columns out as NaN or nothing.
        {"[Table][0x1,3]\nColumn 0 Weight=0\n", "line 2: Weight=0 is out of range for a table of 3 columns"},
        {"[Table][0x1,3]\nColumn 0 Weight=nan\n", "line 2: Weight=nan is out of range for a table of 3 columns"},
        {"[Table][0x1,3]\nColumn 0 Width=-5\n", "line 2: Width=-5 is out of range for a table of 3 columns"},
        {"[Table][0x1,3]\nColumn 0 Width=5 Weight=1\n", "line 2: Weight is given twice"},
        {"[Table][0x1,3]\nColumn 0 Visible=1 Visible=0\n", "line 2: Visible is given twice"},
        {"[Table][0x1,3]\nColumn 0 Visible=2\n", "line 2: Visible=2 is out of range for a table of 3 columns"},
        {"[Table][0x1,3]\nRefScale=inf\n", "line 2: \"RefScale=inf\" is no font size"},
        {"[Table][0x1,3]\nRefScale=0\n", "line 2: \"RefScale=0\" is no font size"},
        {"[Table][0x1,3]\nColumns 0\n", "line 2: \"Columns 0\" is no table setting"},
        {"[Table][0x1,3]\nColumn 0 Hidden\n", "line 2: \"Hidden\" is no column setting"},
        // Window places and sizes are 16-bit numbers.
        {"[Window][A]\nPos=32768,0\n", "line 2: \"Pos=32768,0\" is no window setting this editor can use"},
        {"[Window][A]\nSize=1,2,3\n", "line 2: \"Size=1,2,3\" is no window setting this editor can use"},
        {"[Window][A]\nCollapsed=yes\n", "line 2: \"Collapsed=yes\" is no window setting this editor can use"},
        {"[Window][A]\nDockId=0x1\n", "line 2: \"DockId=0x1\" is no window setting this editor can use"},
        // What the message quotes of the file cannot steer the terminal.
        {"[Window][A]\nPos=\x1b[2J\x9b" "1m\n", "line 2: \"Pos=\\u001b[2J\\x9b1m\" is no window setting this editor can use"},
        {"[Window][A]\n[Window]\n", "line 2: \"[Window]\" is no entry header"},
        {std::string("[Window][A\0B]\n", 14), "it holds a NUL byte"},
    };
    // Refused here: ids wider than 32 bits, junk after a count, Sort without a v or ^ direction,
    // Order below -1, Width and Weight on one column, Visible other than 0 or 1, and RefScale of
    // inf or 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const UiLayoutText checked = checkUiLayoutText(c.raw);
        EXPECT_EQ(checked.problem, c.problem);
        EXPECT_EQ(checked.text, "");
    }
}

// The library looks every entry up by a linear search, so their number is bounded;
// entries that replace others do not count twice.
TEST(UiLayoutText, EntriesAreBounded) {
    std::string layout;
    // These are kMaxUiLayoutEntries distinct windows, then w0 again: the repeat replaces an entry,
    // so the count stays at the bound.
    for (std::size_t i = 0; i < kMaxUiLayoutEntries; ++i) layout += "[Window][w" + std::to_string(i) + "]\n";
    layout += "[Window][w0]\n";
    EXPECT_EQ(checkUiLayoutText(layout).problem, "");
    // The table is a new entry on line kMaxUiLayoutEntries + 2, one past the bound; the message
    // names 1024, so this expects the bound to be 1024.
    layout += "[Table][0x1,1]\n";
    EXPECT_EQ(checkUiLayoutText(layout).problem,
              "line " + std::to_string(kMaxUiLayoutEntries + 2) + ": more than 1024 windows and tables");
}

// A layout the library wrote after using windows and a table with every kind
// of saved column setting is taken whole, and reads back into the library as
// the same layout.
TEST(UiLayoutText, WhatTheLibraryWritesReadsBackTheSame) {
    const auto draw = [] {
        ImGuiIO& io = ImGui::GetIO();
        // A null ini file name keeps the library off the disk, so only the memory calls below load
        // and save settings.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800.0f, 600.0f);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // This builds the font atlas, which must exist before NewFrame.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        for (int frame = 0; frame < 3; ++frame) {
            ImGui::NewFrame();
            ImGui::Begin("Assets###Assets");
            if (ImGui::BeginTable("files", 3,
                                  ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable |
                                      ImGuiTableFlags_Sortable)) {
                ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 2.0f, 0x42AD2D21);
                ImGui::TableSetupColumn("Size", ImGuiTableColumnFlags_WidthFixed, 60.0f);
                ImGui::TableSetupColumn("Kind", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_DefaultSort);
                // On the first frame of each run column 1 is hidden and column 0 sorted
                // descending, so the saved table holds Visible=0 and Sort settings beside widths,
                // weights, orders and the user id.
                if (frame == 0) {
                    ImGui::TableSetColumnEnabled(1, false);
                    ImGui::TableSetColumnSortDirection(0, ImGuiSortDirection_Descending, true);
                }
                ImGui::TableHeadersRow();
                ImGui::EndTable();
            }
            ImGui::End();
            ImGui::Render();
        }
        return std::string(ImGui::SaveIniSettingsToMemory());
    };
    ImGuiContext* first = ImGui::CreateContext();
    const std::string written = draw();
    ImGui::DestroyContext(first);
    // Both must be present for the round trip to cover table columns, hidden ones in particular.
    ASSERT_NE(written.find("[Table]"), std::string::npos) << written;
    ASSERT_NE(written.find("Visible=0"), std::string::npos) << written;

    const UiLayoutText checked = checkUiLayoutText(written);
    ASSERT_EQ(checked.problem, "") << written;
    ImGuiContext* second = ImGui::CreateContext();
    // The second context loads the checker's rewritten text rather than the raw output, so equal
    // output below shows the rewriting keeps everything the library saves.
    ImGui::LoadIniSettingsFromMemory(checked.text.data(), checked.text.size());
    const std::string rewritten = draw();
    ImGui::DestroyContext(second);
    EXPECT_EQ(rewritten, written);
}

} // namespace
} // namespace halvek
