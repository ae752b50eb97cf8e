// What an import worker may still reach once it holds its job, and the
// confinement it puts itself in before it reads a byte of the job's file: it
// may read the job's own files and nothing else, write or create no file by
// name, open no socket and start no program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/confine/ProcessConfinement.h"

namespace halvek {

// A model's grant: the model file, and for a .gltf the files it names
// (`named`, relative to its folder, as GltfReferences finds them) and no
// other; for a GLB, which may name its buffers by path too, any file
// beneath the model's own folder.
platform::ConfinementGrant modelImportGrant(const std::filesystem::path& model,
                                            const std::vector<std::string>& named = {});

// Confines the worker to `grant`, with whatever of the confinement the kernel
// offers. False, said on
// stderr, when a part the kernel offers could not be set: the job's file
// must not be read then.
bool confineImportWorker(const platform::ConfinementGrant& grant);

} // namespace halvek
