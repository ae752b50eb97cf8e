// Reading the layout text, checking each value, and writing it out afresh.
#include "render/ui/UiLayoutText.h"

#include "engine/core/TerminalText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace halvek {
namespace {

// The library's own bounds: window places and sizes are kept as 16-bit
// numbers, a table has at most 64 columns (column sets are 64-bit masks).
constexpr long kShortMin = -32768;
constexpr long kShortMax = 32767;
constexpr int kMaxTableColumns = 64;
// Column widths and stretch weights beyond any screen. The smallest weight is
// the smallest the library writes back as non-zero ("%.4f"): a zero weight
// divides by zero when the columns are laid out.
constexpr long kMaxColumnWidth = 100000;
constexpr float kMinColumnWeight = 0.0001f;
constexpr float kMaxColumnWeight = 100000.0f;
// The table's font size when it was saved.
constexpr float kMaxRefScale = 10000.0f;

struct WindowEntry {
    std::string name;
    std::optional<std::pair<long, long>> pos;
    std::optional<std::pair<long, long>> size;
    std::optional<long> collapsed;
};

struct ColumnEntry {
    bool present = false;
    std::optional<std::uint32_t> userId;
    std::optional<long> width;
    std::optional<float> weight;
    std::optional<long> visible;
    std::optional<long> order;
    std::optional<long> sort;
    char sortDirection = 'v';
};

struct TableEntry {
    std::uint32_t id = 0;
    std::optional<float> refScale;
    std::vector<ColumnEntry> columns;
};

using Entry = std::variant<WindowEntry, TableEntry>;

// A refusal of the whole layout; the message names what was wrong.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool parseInt(std::string_view text, long low, long high, long& out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, out);
    return error == std::errc() && at == end && out >= low && out <= high;
}

// One to eight hexadecimal digits, no sign.
bool parseHex32(std::string_view text, std::uint32_t& out) {
    if (text.empty() || text.size() > 8) return false;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, out, 16);
    return error == std::errc() && at == end;
}

bool parseFloat(std::string_view text, float low, float high, float& out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, out);
    return error == std::errc() && at == end && std::isfinite(out) && out >= low && out <= high;
}

// "a,b" with both in [low, high].
bool parsePair(std::string_view text, long low, long high, std::pair<long, long>& out) {
    const auto comma = text.find(',');
    return comma != std::string_view::npos && parseInt(text.substr(0, comma), low, high, out.first) &&
           parseInt(text.substr(comma + 1), low, high, out.second);
}

// Enough of a value to recognise it, safe to print on a terminal.
std::string shown(std::string_view text) {
    return terminalText(text.substr(0, 40)) + (text.size() > 40 ? "..." : "");
}

// The part of a window name the library identifies the window by: from "###"
// on when it has one.
std::string_view windowKey(std::string_view name) {
    const auto marker = name.find("###");
    return marker == std::string_view::npos ? name : name.substr(marker);
}

void readWindowLine(WindowEntry& window, std::string_view line) {
    const auto eq = line.find('=');
    const std::string_view key = line.substr(0, eq == std::string_view::npos ? line.size() : eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
    std::pair<long, long> pair;
    long flag = 0;
    if (key == "Pos" && parsePair(value, kShortMin, kShortMax, pair)) {
        window.pos = pair;
    } else if (key == "Size" && parsePair(value, kShortMin, kShortMax, pair)) {
        window.size = pair;
    } else if (key == "Collapsed" && parseInt(value, 0, 1, flag)) {
        window.collapsed = flag;
    } else {
        throw Refusal("\"" + shown(line) + "\" is no window setting this editor can use");
    }
}

// One field of a column line, "Key=value".
void readColumnField(ColumnEntry& column, std::string_view field, int columns) {
    const auto eq = field.find('=');
    if (eq == std::string_view::npos) throw Refusal("\"" + shown(field) + "\" is no column setting");
    const std::string_view key = field.substr(0, eq);
    std::string_view value = field.substr(eq + 1);
    const auto once = [&](bool taken) {
        if (taken) throw Refusal(std::string(key) + " is given twice");
    };
    bool ok = false;
    if (key == "UserID") {
        once(column.userId.has_value());
        // The library writes it without the "0x" it reads; either is taken.
        if (value.starts_with("0x")) value.remove_prefix(2);
        std::uint32_t id = 0;
        ok = parseHex32(value, id);
        column.userId = id;
    } else if (key == "Width" || key == "Weight") {
        once(column.width.has_value() || column.weight.has_value());
        if (key == "Width") {
            long width = 0;
            ok = parseInt(value, 0, kMaxColumnWidth, width);
            column.width = width;
        } else {
            float weight = 0.0f;
            ok = parseFloat(value, kMinColumnWeight, kMaxColumnWeight, weight);
            column.weight = weight;
        }
    } else if (key == "Visible") {
        once(column.visible.has_value());
        long visible = 0;
        ok = parseInt(value, 0, 1, visible);
        column.visible = visible;
    } else if (key == "Order") {
        once(column.order.has_value());
        long order = 0;
        // -1, "no place", is what the library writes for a column it has no order for.
        ok = parseInt(value, -1, columns - 1, order);
        column.order = order;
    } else if (key == "Sort") {
        once(column.sort.has_value());
        long sort = 0;
        ok = !value.empty() && (value.back() == 'v' || value.back() == '^') &&
             parseInt(value.substr(0, value.size() - 1), 0, columns - 1, sort);
        column.sort = sort;
        if (ok) column.sortDirection = value.back();
    } else {
        throw Refusal("\"" + shown(field) + "\" is no column setting");
    }
    if (!ok) throw Refusal(std::string(key) + "=" + shown(value) + " is out of range for a table of " +
                           std::to_string(columns) + " columns");
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        if (at > start) out.push_back(line.substr(start, at - start));
    }
    return out;
}

void readTableLine(TableEntry& table, std::string_view line) {
    const int columns = static_cast<int>(table.columns.size());
    if (line.starts_with("RefScale=")) {
        float scale = 0.0f;
        if (!parseFloat(line.substr(9), 0.0f, kMaxRefScale, scale) || scale == 0.0f)
            throw Refusal("\"" + shown(line) + "\" is no font size");
        table.refScale = scale;
        return;
    }
    const std::vector<std::string_view> parts = words(line);
    long index = 0;
    if (parts.size() < 2 || parts[0] != "Column") throw Refusal("\"" + shown(line) + "\" is no table setting");
    if (!parseInt(parts[1], 0, columns - 1, index))
        throw Refusal("column " + shown(parts[1]) + " is not in a table of " + std::to_string(columns) + " columns");
    ColumnEntry column;
    column.present = true;
    for (std::size_t i = 2; i < parts.size(); ++i) readColumnField(column, parts[i], columns);
    table.columns[static_cast<std::size_t>(index)] = column;
}

// "0x<id>,<columns>"
TableEntry openTable(std::string_view name) {
    TableEntry table;
    const auto comma = name.find(',');
    long columns = 0;
    if (!name.starts_with("0x") || comma == std::string_view::npos || !parseHex32(name.substr(2, comma - 2), table.id))
        throw Refusal("\"" + shown(name) + "\" is no table id and column count");
    if (!parseInt(name.substr(comma + 1), 1, kMaxTableColumns, columns))
        throw Refusal("a table of " + shown(name.substr(comma + 1)) + " columns (1 to 64 can be)");
    table.columns.resize(static_cast<std::size_t>(columns));
    return table;
}

void appendNumber(std::string& out, float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendf(std::string& out, const char* format, long a, long b = 0) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, a, b);
    out.append(buffer, static_cast<std::size_t>(n));
}

void write(std::string& out, const WindowEntry& window) {
    out += "[Window][" + window.name + "]\n";
    if (window.pos) appendf(out, "Pos=%ld,%ld\n", window.pos->first, window.pos->second);
    if (window.size) appendf(out, "Size=%ld,%ld\n", window.size->first, window.size->second);
    if (window.collapsed) appendf(out, "Collapsed=%ld\n", *window.collapsed);
    out += '\n';
}

void write(std::string& out, const TableEntry& table) {
    appendf(out, "[Table][0x%08lX,%ld]\n", static_cast<long>(table.id), static_cast<long>(table.columns.size()));
    if (table.refScale) {
        out += "RefScale=";
        appendNumber(out, *table.refScale);
        out += '\n';
    }
    // The library takes the display order from every column listed once any
    // has one, and a column without a place (-1) turns into a shift by -1
    // and, in a table of 64 columns, a write before its order array. So the
    // order is handed over only when every listed column has a place;
    // otherwise the columns keep their own order, as the library falls back
    // to when the places do not fit.
    bool everyOrder = true;
    for (const ColumnEntry& c : table.columns)
        if (c.present && (!c.order || *c.order < 0)) everyOrder = false;
    // The fields in the order the library reads them.
    for (std::size_t n = 0; n < table.columns.size(); ++n) {
        const ColumnEntry& c = table.columns[n];
        if (!c.present) continue;
        appendf(out, "Column %ld", static_cast<long>(n));
        if (c.userId) appendf(out, " UserID=0x%08lX", static_cast<long>(*c.userId));
        if (c.width) appendf(out, " Width=%ld", *c.width);
        if (c.weight) {
            out += " Weight=";
            appendNumber(out, *c.weight);
        }
        if (c.visible) appendf(out, " Visible=%ld", *c.visible);
        if (c.order && everyOrder) appendf(out, " Order=%ld", *c.order);
        if (c.sort) {
            appendf(out, " Sort=%ld", *c.sort);
            out += c.sortDirection;
        }
        out += '\n';
    }
    out += '\n';
}

} // namespace

UiLayoutText checkUiLayoutText(std::string_view raw) {
    if (raw.find('\0') != std::string_view::npos) return {{}, "it holds a NUL byte"};
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> byKey;  // "W<name key>" or "T<id>"
    constexpr std::size_t kSkipped = static_cast<std::size_t>(-1);
    std::size_t current = kSkipped;                      // kSkipped: lines are skipped
    std::size_t lineNumber = 0;
    std::size_t at = 0;
    try {
        while (at < raw.size()) {
            ++lineNumber;
            std::size_t end = raw.find_first_of("\r\n", at);
            if (end == std::string_view::npos) end = raw.size();
            const std::string_view line = raw.substr(at, end - at);
            at = end + (raw.compare(end, 2, "\r\n") == 0 ? 2 : 1);

            if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == ';') continue;
            if (line.front() == '[' && line.back() == ']') {
                const auto typeEnd = line.find("][");
                if (typeEnd == std::string_view::npos || typeEnd < 2 || line.size() < typeEnd + 3)
                    throw Refusal("\"" + shown(line) + "\" is no entry header");
                const std::string_view type = line.substr(1, typeEnd - 1);
                const std::string_view name = line.substr(typeEnd + 2, line.size() - typeEnd - 3);
                std::string key;
                Entry fresh;
                if (type == "Window") {
                    key = "W" + std::string(windowKey(name));
                    fresh = WindowEntry{std::string(name), {}, {}, {}};
                } else if (type == "Table") {
                    TableEntry table = openTable(name);
                    key = "T" + std::to_string(table.id);
                    fresh = std::move(table);
                } else {
                    current = kSkipped;  // a kind the library has no reader for
                    continue;
                }
                const auto [it, added] = byKey.try_emplace(key, entries.size());
                if (added) {
                    if (entries.size() == kMaxUiLayoutEntries)
                        throw Refusal("more than " + std::to_string(kMaxUiLayoutEntries) + " windows and tables");
                    entries.push_back(std::move(fresh));
                } else if (std::holds_alternative<WindowEntry>(fresh)) {
                    // The library keeps the name it met first and starts its settings afresh.
                    std::get<WindowEntry>(entries[it->second]) =
                        WindowEntry{std::get<WindowEntry>(entries[it->second]).name, {}, {}, {}};
                } else {
                    entries[it->second] = std::move(fresh);
                }
                current = it->second;
                continue;
            }
            if (current == kSkipped) continue;
            if (auto* window = std::get_if<WindowEntry>(&entries[current]))
                readWindowLine(*window, line);
            else
                readTableLine(std::get<TableEntry>(entries[current]), line);
        }
    } catch (const Refusal& refusal) {
        return {{}, "line " + std::to_string(lineNumber) + ": " + refusal.what()};
    }
    std::string out;
    out.reserve(raw.size());
    for (const Entry& entry : entries) std::visit([&](const auto& e) { write(out, e); }, entry);
    return {std::move(out), {}};
}

} // namespace halvek
