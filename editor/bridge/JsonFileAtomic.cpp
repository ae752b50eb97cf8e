// Publishing a JSON file in one step through a temporary file and a rename.
#include "editor/bridge/JsonFileAtomic.h"

#include "engine/core/FolderDescriptor.h"

namespace halvek {

void writeJsonFileAtomic(int folderFd, const std::string& name, const nlohmann::json& value) noexcept {
    try {
        const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        writeFileAtomicIn(folderFd, name, text);
    } catch (...) {
        // Out of memory while serialising: no answer, as for a failed write.
    }
}

} // namespace halvek
