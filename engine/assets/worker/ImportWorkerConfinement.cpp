// The import worker's grant and its confinement.
#include "engine/assets/worker/ImportWorkerConfinement.h"

#include <algorithm>
#include <cstdio>

#include "engine/assets/import/MeshImporter.h"

namespace halvek {

platform::ConfinementGrant modelImportGrant(const std::filesystem::path& model, const std::vector<std::string>& named) {
    platform::ConfinementGrant grant;
    grant.files.push_back(model);
    const std::string ext = MeshImporter::lowerExtension(model);
    // A bare name such as scene.gltf has an empty parent, so the folder becomes "." and a named
    // tex/a.png is granted as ./tex/a.png.
    const std::filesystem::path folder = model.parent_path().empty() ? std::filesystem::path(".") : model.parent_path();
    if (ext == ".gltf") {
        // Only names below the model's folder: nothing a name climbs to.
        for (const std::string& file : named) {
            const std::filesystem::path relative(file);
            // A name such as ../x.bin or a/./b.bin is skipped silently rather than failing the
            // grant.
            if (relative.empty() || relative.is_absolute() ||
                std::any_of(relative.begin(), relative.end(), [](const std::filesystem::path& part) {
                    return part == ".." || part == ".";
                }))
                continue;
            grant.files.push_back(folder / relative);
        }
    } else if (ext == ".glb") {
        grant.folders.push_back(folder);
    }
    return grant;
}

bool confineImportWorker(const platform::ConfinementGrant& grant) {
    const platform::Confinement confined = platform::confineProcess(grant);
    // Any error text from confineProcess counts as failure and is printed before false is
    // returned.
    if (confined.error.empty()) return true;
    std::fprintf(stderr, "[import worker] cannot confine itself (%s); the file is not read\n", confined.error.c_str());
    return false;
}

} // namespace halvek
