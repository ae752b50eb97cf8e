// One text document in a window of its own, read from disk on every frame it
// is shown so that edits of the file show at once.
#pragma once

#include <filesystem>

namespace halvek {

// Nothing while `open` is false; otherwise a window with the title (820 x 640
// on first use) whose close box clears `open`, showing the file's text
// unformatted, or "Document not found." when it is missing or empty.
void drawDocumentPanel(bool& open, const char* title, const std::filesystem::path& file);

} // namespace halvek
