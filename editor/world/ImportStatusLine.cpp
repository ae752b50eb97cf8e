// The status line's word on imports that take long.
#include "editor/world/ImportStatusLine.h"

#include <filesystem>

#include "editor/state/EditorState.h"

namespace halvek {

// Groups the digits in threes from the right. Inserting from the right end leaves the positions
// still to be visited unchanged. Example: "1234567" gets a comma at 4, giving "1234,567", then at
// 1, giving "1,234,567". Three digits or fewer start at 0 or below and stay as they are.
std::string groupedNumber(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    return digits;
}

std::string copyProgressText(const ImportCopyProgress& progress) {
    // Megabytes here are decimal (10^6 bytes), not MiB.
    constexpr std::uint64_t kMegabyte = 1'000'000;
    std::string text = "Copying " + progress.file + ": ";
    // With a single file, the file name alone says which one it is, so no count is shown.
    if (progress.files > 1)
        text += "file " + groupedNumber(progress.index) + " of " + groupedNumber(progress.files) + ", ";
    // Copied bytes round down and the total rounds up, so the text never shows the copy as done
    // before it is. Example: a total of 1,200,000,001 bytes shows as 1,201 MB.
    return text + groupedNumber(progress.done / kMegabyte) + " of " +
           groupedNumber((progress.total + kMegabyte - 1) / kMegabyte) + " MB";
}

std::string importRunningText(const std::string& path, std::chrono::seconds ran) {
    return "Still importing " + std::filesystem::path(path).filename().string() + ": " +
           groupedNumber(static_cast<std::uint64_t>(ran.count())) + " s so far";
}

namespace {
// What to say of the import of `path`; empty while there is nothing to say.
std::string wordOn(EditorState& state, const std::string& path, std::chrono::steady_clock::time_point now) {
    // A running copy takes precedence over the import that follows it. During its first
    // kCopyMoment it yields nothing, so short copies never flash on the line.
    if (const std::optional<ImportCopyProgress> copy = state.importCopies.progress(path))
        return now - copy->started >= kCopyMoment ? copyProgressText(*copy) : std::string();
    const auto started = state.importsStarted.find(path);
    // An import says something only while its start was recorded and its mesh import is still
    // pending on the GPU cache.
    if (started == state.importsStarted.end() || !state.gpuCache.meshImportPending(path)) return {};
    const auto ran = std::chrono::duration_cast<std::chrono::seconds>(now - started->second);
    return ran >= kImportQuietFor ? importRunningText(path, ran) : std::string();
}
} // namespace

// The first path with something to say wins. Dropped imports are asked first, then MCP imports,
// then placements; later paths are not asked once text is non-empty.
void sayImportProgress(EditorState& state, std::chrono::steady_clock::time_point now) {
    std::string text;
    for (const std::string& path : state.droppedImports)
        if (text.empty()) text = wordOn(state, path, now);
    for (const EditorState::PendingMcpImport& pending : state.mcpPendingImports)
        if (text.empty()) text = wordOn(state, pending.model, now);
    for (const PendingPlacement& placement : state.pendingPlacements)
        if (text.empty()) text = wordOn(state, placement.path, now);
    ImportStatusLine& line = state.importStatusLine;
    if (text.empty()) {
        // Its last word is not left standing for what goes on now.
        if (!line.shown.empty() && state.statusText == line.shown) state.statusText = line.opened;
        line.shown.clear();
        line.opened.clear();
        return;
    }
    // The import's own opening text counts as ours, so it is replaced at once rather than waited
    // out like another message.
    const bool opening = state.statusText.starts_with("Importing model: ") || state.statusText.starts_with("Copying ");
    const bool ours = state.statusText == line.shown || opening;
    // Records which opening text is being covered. A foreign message clears it, so nothing stale
    // is restored later.
    if (state.statusText != line.shown) line.opened = opening ? state.statusText : std::string();
    if (!ours) {
        // The wait restarts whenever the foreign message changes, so each new message gets its
        // full kOtherMessageStands.
        if (state.statusText != line.other) {
            line.other = state.statusText;
            line.otherSince = now;
        }
        if (now - line.otherSince < kOtherMessageStands) return;
    }
    state.statusText = text;
    line.shown = std::move(text);
}

} // namespace halvek
