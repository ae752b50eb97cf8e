// The import worker's grant and its confinement.
#include "engine/assets/worker/ImportWorkerConfinement.h"

#include <cstdio>

#include "engine/assets/import/MeshImporter.h"

namespace halvek {

platform::ConfinementGrant modelImportGrant(const std::filesystem::path& model) {
    platform::ConfinementGrant grant;
    grant.files.push_back(model);
    const std::string ext = MeshImporter::lowerExtension(model);
    if (ext == ".gltf" || ext == ".glb") {
        const std::filesystem::path folder = model.parent_path();
        grant.folders.push_back(folder.empty() ? std::filesystem::path(".") : folder);
    }
    return grant;
}

bool confineImportWorker(const platform::ConfinementGrant& grant, bool memoryFiles) {
    platform::ConfinementChoices choices;
    choices.memoryFiles = memoryFiles;
    const platform::Confinement confined = platform::confineProcess(grant, choices);
    if (confined.error.empty()) return true;
    std::fprintf(stderr, "[import worker] cannot confine itself (%s); the file is not read\n", confined.error.c_str());
    return false;
}

} // namespace halvek
