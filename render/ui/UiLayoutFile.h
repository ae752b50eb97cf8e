// The dock layout file "halvek_layout.ini": the UI library keeps the layout
// (window places, sizes, docking) in memory only, and the editor loads and
// saves it itself, so that the file is written like every other file the
// editor writes: a new file made afresh beside it and renamed over it, never
// through whatever link another user planted under its name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace halvek {

// Larger layout files are not loaded (the editor starts with its default
// layout and writes a new one); a real one is a few kilobytes.
inline constexpr std::size_t kMaxUiLayoutBytes = std::size_t{1} << 20;

// Reads the layout file into the current UI context, as asset files are read
// (a regular file, never blocking) and checked before the UI library sees it
// (see UiLayoutText.h). True when it was loaded. A missing file loads
// nothing; one that is no regular file, is larger than the bound, cannot be
// read or cannot be used loads nothing either, with one line on standard
// error saying the layout was reset. Call before the first frame.
bool loadUiLayout(const std::filesystem::path& file);

// Writes the current context's layout to the file through the safe write;
// false, with a line on standard error, when it could not be written or the
// name is a link to a device, a FIFO or a socket (left as it is).
bool saveUiLayout(const std::filesystem::path& file);

// Saves the layout when the UI library asks for it (it does so a few seconds
// after the layout last changed) and clears the request.
void saveUiLayoutWhenAsked(const std::filesystem::path& file);

} // namespace halvek
