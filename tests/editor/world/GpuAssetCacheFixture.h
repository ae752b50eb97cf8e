// A GPU asset cache on the recording fake backend, with its asset files in a
// folder of their own that serves as the engine root.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "editor/world/EditorGpuAssetCache.h"
#include "tests/editor/world/WorldFixtures.h"
#include "tests/support/FakeRenderBackend.h"

namespace halvek::test {

class GpuAssetCacheTest : public ::testing::Test {
protected:
    GpuAssetCacheTest() {
        cache.backend = &backend;
        cache.statusText = &status;
        cache.engineRoot = &root.path();
    }
    // Writes `bytes` to `name` below the root; returns its path.
    std::string file(const std::string& name, const std::string& bytes) {
        writeFile(root / name, bytes);
        return (root / name).string();
    }

    TempDir root;
    FakeRenderBackend backend;
    std::string status = "Ready";
    EditorGpuAssetCache cache;
};

} // namespace halvek::test
