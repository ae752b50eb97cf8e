// Recovery files beside the scene.
#include "editor/app/SceneRecovery.h"

#include <ostream>
#include <system_error>

#include "engine/core/FileReplace.h"

namespace halvek {

namespace fs = std::filesystem;

fs::path recoveryPathFor(const fs::path& scenePath, std::time_t when) {
    const fs::path scene = scenePath.empty() ? fs::path("Untitled.fwscene") : scenePath;
    std::tm utc{};
    gmtime_r(&when, &utc);
    char stamp[32] = {};
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &utc);
    const std::string base = scene.stem().string() + ".recovery-" + stamp;
    for (int n = 1;; ++n) {
        std::string name = base;
        if (n > 1) name.append("-").append(std::to_string(n));
        const fs::path candidate = scene.parent_path() / name.append(".fwscene");
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error))) return candidate;
    }
}

RecoveryWrite writeRecoveryFile(const fs::path& scenePath, const std::string& sceneText, std::time_t when) {
    RecoveryWrite result;
    result.path = recoveryPathFor(scenePath, when);
    const FileReplaceResult written =
        replaceFile(result.path, [&sceneText](std::ostream& out) { out << sceneText; });
    result.ok = written.status == FileReplaceStatus::Ok;
    result.reason = written.reason;
    if (!result.ok && result.reason.empty()) result.reason = "cannot create " + result.path.string();
    return result;
}

} // namespace halvek
