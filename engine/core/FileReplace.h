// Replaces a file only once its new content is completely written: the bytes
// go to a temporary file beside the target, the stream is checked after the
// last write and after closing, and only then is the file renamed over the
// target. A failed save therefore never leaves a cut-off file behind.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace halvek {

enum class FileReplaceStatus {
    Ok,
    CannotCreate, // the temporary file could not be opened
    WriteFailed,  // writing, closing or the rename failed; `reason` says which
};

struct FileReplaceResult {
    FileReplaceStatus status = FileReplaceStatus::Ok;
    std::string reason;
};

// Writes the target's new content through `writeBody` (text mode). On any
// failure the temporary file is removed and an existing target stays as it
// was; on success the new file keeps the access rights of the one it replaces.
// A target that is a symbolic link is resolved first: the file the link points
// to is replaced (and created when missing) and the link is kept.
FileReplaceResult replaceFile(const std::filesystem::path& target,
                              const std::function<void(std::ostream&)>& writeBody);

} // namespace halvek
