// The OBJ reader on files large enough to be read in chunks on the job
// system: the same vertices and the same first error as reading line by line.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/assets/import/MeshImporter.h"
#include "ImportTestSupport.h"

namespace halvek {
namespace {

using test::loadObjText;

// Several megabytes: read in chunks on the job system, yet every corner must
// resolve against the records before it in the file, across chunk ends too.
std::string bigObj(int strips) {
    std::string text = "# strips\n";
    for (int k = 0; k < strips; ++k) {
        const std::string x = std::to_string(k);
        text += "v " + x + " 0 0\nv " + x + " 1 0\nv " + x + " 2 0\nvt " + x + " 0.5\n";
        // Relative corners, then one pentagon reaching back to the first record.
        text += "f -3/-1 -2/-1 -1/-1\nf 1/1 -3 -2 -1 2\n";
    }
    return text;
}

TEST(ObjImport, LargeFileMatchesLineByLineReading) {
    const int strips = 60000;  // about 3 MB
    const MeshAsset m = loadObjText(bigObj(strips));
    ASSERT_EQ(m.vertices.size(), static_cast<std::size_t>(strips) * 12);
    ASSERT_EQ(m.indices.size(), m.vertices.size());
    for (int k = 0; k < strips; ++k) {
        const auto x = static_cast<float>(k);
        const Vertex* v = &m.vertices[static_cast<std::size_t>(k) * 12];
        const glm::vec3 expect[12] = {{x, 0, 0}, {x, 1, 0}, {x, 2, 0}, {0, 0, 0}, {x, 0, 0}, {x, 1, 0},
                                      {0, 0, 0}, {x, 1, 0}, {x, 2, 0}, {0, 0, 0}, {x, 2, 0}, {0, 1, 0}};
        for (int c = 0; c < 12; ++c) ASSERT_EQ(v[c].position, expect[c]) << k << " " << c;
        ASSERT_EQ(v[0].uv, glm::vec2(x, 0.5f)) << k;
        ASSERT_EQ(v[3].uv, glm::vec2(0, 0.5f)) << k;
        ASSERT_EQ(v[4].uv, glm::vec2(0, 0)) << k;
    }
    EXPECT_EQ(m.indices.back(), m.vertices.size() - 1);
    EXPECT_EQ(m.boundsMin, glm::vec3(0, 0, 0));
    EXPECT_EQ(m.boundsMax, glm::vec3(strips - 1, 2, 0));
}

TEST(ObjImport, LargeFileFailsWithItsFirstError) {
    const std::string body = bigObj(30000);
    const std::string rangeError = "f 1 2 99999999\n";
    const std::string conversionError = "f 1/x/1 2 3\n";
    // The earlier of two errors far apart wins, whichever kind it is.
    try {
        loadObjText(rangeError + body + conversionError);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("OBJ position index out of range: "), std::string::npos);
    }
    EXPECT_THROW(loadObjText(body + conversionError + body + rangeError), std::invalid_argument);
    EXPECT_THROW(loadObjText(body + rangeError + body + conversionError), std::runtime_error);
}

} // namespace
} // namespace halvek
