// A stand-in import worker that takes its job, says the size of a small
// texture ahead of its pixels (SealedPixels.h) and then decodes for ever:
// what the editor does with a size said while the decode is still under way.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/assets/worker/SealedPixels.h"

namespace halvek::test {

// The size it says: 4 x 2 RGBA8 with its three levels.
inline SealedDescription sizeSaidAhead() {
    SealedDescription size;
    size.width = 4;
    size.height = 2;
    size.mipLevels = 3;
    size.bytes = 44;
    return size;
}

// Writes the worker program (and the bytes it says) into `folder`; its path.
inline std::filesystem::path writeSizeSayingWorker(const std::filesystem::path& folder) {
    const SealedDescription size = sizeSaidAhead();
    const std::filesystem::path said = folder / "size-ahead.bin";
    std::ofstream(said, std::ios::binary).write(reinterpret_cast<const char*>(&size), sizeof size);
    const std::filesystem::path program = folder / "says-size.sh";
    std::ofstream(program, std::ios::binary)
        << "#!/bin/bash\ncat > /dev/null\ncat '" << said.string() << "' >&0\nexec sleep 600\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

} // namespace halvek::test
