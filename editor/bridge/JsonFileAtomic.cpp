// Publishing a JSON file in one step through a temporary file and a rename.
#include "editor/bridge/JsonFileAtomic.h"

#include <fstream>
#include <string>
#include <system_error>

namespace halvek {

void writeJsonFileAtomic(const std::filesystem::path& target, const nlohmann::json& value) noexcept {
    try {
        const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::filesystem::path temporary = target;
        temporary += ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out) return;
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            out.close();
            if (!out) {
                std::error_code ignored;
                std::filesystem::remove(temporary, ignored);
                return;
            }
        }
        std::error_code ec;
        std::filesystem::rename(temporary, target, ec);
        if (ec) {
            std::error_code ignored;
            std::filesystem::remove(target, ignored);
            std::filesystem::rename(temporary, target, ignored);
        }
    } catch (...) {
        // Out of memory while serialising: no answer, as for a failed write.
    }
}

} // namespace halvek
