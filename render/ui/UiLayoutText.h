// The layout file's text checked before the UI library reads it. Dear ImGui
// trusts the numbers of its settings text: a table's column count sizes the
// memory it writes the columns into, a column's place in the display order
// indexes an array, and every entry read is looked up by a linear search.
// So the editor reads the text itself, keeps only what it understands with
// every value in range, and hands over that, written out afresh in the
// library's own format. A layout with anything it cannot use is refused whole:
// the editor then starts with its default layout.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvek {

// More entries (windows and tables) than this refuse the layout; the editor's
// own layout holds a few dozen.
inline constexpr std::size_t kMaxUiLayoutEntries = 1024;

struct UiLayoutText {
    std::string text;     // what to hand to the UI library; empty when refused
    std::string problem;  // why the layout was refused, naming the line; empty when it was not
};

// Reads a layout as the UI library writes it: "[Window][<name>]" entries with
// "Pos=x,y", "Size=w,h" and "Collapsed=0|1" lines, and "[Table][0x<id>,<columns>]"
// entries with "RefScale=" and "Column <n> ..." lines; empty lines and lines
// starting with ";" are skipped, as are entries of other kinds (the library
// has no reader for them) and lines before the first entry. A later entry of
// the same window or table replaces the earlier one, as in the library.
UiLayoutText checkUiLayoutText(std::string_view raw);

} // namespace halvek
