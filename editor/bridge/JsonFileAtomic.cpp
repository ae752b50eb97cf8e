// Publishing a JSON file in one step through a temporary file and a rename.
#include "editor/bridge/JsonFileAtomic.h"

#include "platform/files/FolderDescriptor.h"

namespace halvek {

std::string jsonFileText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool writeJsonFileAtomic(int folderFd, const std::string& name, const nlohmann::json& value) noexcept {
    try {
        return writeFileAtomicIn(folderFd, name, jsonFileText(value)) == AtomicWriteResult::Ok;
    } catch (...) {
        // Out of memory while serialising: as a failed write.
        return false;
    }
}

} // namespace halvek
