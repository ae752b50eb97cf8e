// Incremental reading of the package build log and its progress markers.
#include "editor/state/PackageLogView.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>

namespace halvek {

namespace {

// One marker table entry: the text searched for in the log and the progress value it stands for.
struct LogMarker {
    std::string_view text;
    float progress;  // 1 for the success markers
};

// In list order: a later progress marker wins wherever it stands in the log.
constexpr std::array<LogMarker, 8> kLogMarkers{{
    {"[Windows] Configure", 0.12f},
    {"[Windows] Build Release", 0.28f},
    {"[Windows] CTest", 0.52f},
    {"WINDOWS_ENGINE_OK", 0.70f},
    {"[Package] Destination", 0.78f},
    {"[Package] Compressing ZIP", 0.92f},
    {"[Package] DONE", 1.0f},
    {"[Editor Package] SUCCESS", 1.0f},
}};
// Bits 6 and 7 are the two success markers at the end of kLogMarkers. done() tests these bits and
// progress() skips them.
constexpr std::uint32_t kDoneMarkers = (1u << 6) | (1u << 7);

// Length of the longest marker text, used for the overlap in scanMarkers. With this table it is
// 25, from "[Package] Compressing ZIP".
constexpr std::size_t longestMarker() {
    std::size_t longest = 0;
    for (const LogMarker& marker : kLogMarkers) longest = std::max(longest, marker.text.size());
    return longest;
}

} // namespace

void PackageLogView::reset(std::filesystem::path path) {
    path_ = std::move(path);
    clearText();
}

// Frees the text's storage and forgets every marker, so the next refresh reads the file from
// offset 0.
void PackageLogView::clearText() {
    text_.clear();
    text_.shrink_to_fit();
    markersSeen_ = 0;
}

void PackageLogView::refresh() {
    if (path_.empty()) return;
    std::FILE* file = std::fopen(path_.c_str(), "rb");
    if (file == nullptr) {
        clearText();
        return;
    }
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path_, ec);
    // Only a known size that is smaller than the text held triggers a reread. If the size cannot
    // be read, reading just goes on from where it stopped.
    if (!ec && size < text_.size()) clearText();
    const std::size_t before = text_.size();
    // Reading resumes at the byte count already held, so only appended bytes are read. If the seek
    // fails, nothing is appended.
    if (std::fseek(file, static_cast<long>(before), SEEK_SET) == 0) {
        char buffer[64 * 1024];
        for (;;) {
            const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
            if (n == 0) break;
            text_.append(buffer, n);
        }
    }
    std::fclose(file);
    if (text_.size() != before) scanMarkers(before);
}

void PackageLogView::scanMarkers(std::size_t from) {
    // A marker may straddle what was read before and what was appended now.
    const std::size_t overlap = longestMarker() - 1;
    // Example: with 100 bytes held before and an overlap of 24, the search starts at byte 76. A
    // marker begun in the old text and ended in the new one is still found.
    const std::size_t start = from > overlap ? from - overlap : 0;
    const std::string_view fresh = std::string_view(text_).substr(start);
    for (std::size_t i = 0; i < kLogMarkers.size(); ++i) {
        // A bit, once set, stays set until clearText.
        if ((markersSeen_ & (1u << i)) == 0 && fresh.find(kLogMarkers[i].text) != std::string_view::npos) {
            markersSeen_ |= 1u << i;
        }
    }
}

float PackageLogView::progress() const {
    if (done()) return 1.0f;
    float value = 0.0f;
    // Only the six progress markers count, and the last one set in table order wins. With
    // Configure and CTest seen, the result is 0.52.
    for (std::size_t i = 0; i < 6; ++i) {
        if ((markersSeen_ & (1u << i)) != 0) value = kLogMarkers[i].progress;
    }
    return value;
}

bool PackageLogView::done() const { return (markersSeen_ & kDoneMarkers) != 0; }

} // namespace halvek
