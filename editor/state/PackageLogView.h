// The package build log as the Build/Package window shows it: the file's text
// read incrementally (each refresh reads only what was appended since the last
// one) and which progress markers it holds, found in the new part only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace halvek {

class PackageLogView {
public:
    // Starts over on another file (or none, for an empty path).
    void reset(std::filesystem::path path);

    // Appends what the file gained since the last refresh. A file that is
    // missing or unreadable reads as empty; one that became shorter than what
    // was read (deleted and written anew) is read again from its start.
    void refresh();

    const std::filesystem::path& path() const { return path_; }
    const std::string& text() const { return text_; }
    // The value of the last marker of the progress list found anywhere in
    // the log (0 when none); 1 when the log holds a success marker.
    float progress() const;
    // The log holds "[Package] DONE" or "[Editor Package] SUCCESS".
    bool done() const;

private:
    void clearText();
    void scanMarkers(std::size_t from);

    std::filesystem::path path_;
    std::string text_;
    std::uint32_t markersSeen_ = 0;  // one bit per marker of the table
};

} // namespace halvek
