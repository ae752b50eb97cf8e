// The files a .gltf names beside itself: which uris count, how they are
// decoded and made plain, which are refused, and the limits of the reading.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ImportTestSupport.h"
#include "engine/assets/import/GltfReferences.h"
#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/import/ModelImportLimits.h"
#include "tests/support/TempDir.h"

namespace halvek::test {
namespace {

std::string withUris(const std::string& buffers, const std::string& images) {
    return R"({"asset":{"version":"2.0"},"buffers":[)" + buffers + R"(],"images":[)" + images + "]}";
}

TEST(GltfReferences, FilesNamedByBuffersAndImages) {
    struct Case {
        const char* what;
        std::string json;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases{
        {"both lists, in order", withUris(R"({"uri":"a.bin"},{"uri":"b.bin"})", R"({"uri":"tex/c.png"})"),
         {"a.bin", "b.bin", "tex/c.png"}},
        {"data uris and uri-less entries left out",
         withUris(R"({"uri":"data:application/octet-stream;base64,AA=="},{"byteLength":4})",
                  R"({"uri":"DATA:image/png;base64,AA=="},{"bufferView":0})"),
         {}},
        {"escapes decoded, made plain, each once",
         withUris(R"({"uri":"my%20model.bin"},{"uri":"./my+model.bin"})",
                  R"({"uri":"tex//bark%2Epng"},{"uri":"tex/./bark.png"},{"uri":"100%"})"),
         {"my model.bin", "tex/bark.png", "100%"}},
        {"the last of a key given twice",
         R"({"images":[{"uri":"old.png"}],"buffers":[{"uri":"../a.bin","uri":"a.bin"},{"uri":"b.bin","uri":7}],)"
         R"("images":[{"uri":"new.png"}]})",
         {"a.bin", "new.png"}},
        {"a byte-order mark", "\xEF\xBB\xBF" + withUris(R"({"uri":"a.bin"})", ""), {"a.bin"}},
        {"uris elsewhere do not count",
         R"({"nodes":[{"uri":"../n.bin"}],"extensions":{"x":{"buffers":[{"uri":"../e.bin"}]}},)"
         R"("buffers":[{"extras":{"uri":"../x.bin"},"uri":"ok.bin"}],"images":{"uri":"../y.png"}})",
         {"ok.bin"}},
        {"a uri that is not a string, or names the folder", withUris(R"({"uri":7},{"uri":"./"})", R"({"uri":""})"),
         {}},
        {"JSON escapes in uris and keys",
         R"({"buff\u0065rs":[{"u\u0072i":"tex\/bark\u0020\ud83d\ude00.png"}],"images":[{"uri":"q\"t.png"}]})",
         {"tex/bark \xF0\x9F\x98\x80.png", "q\"t.png"}},
        {"a half surrogate pair", withUris(R"({"uri":"\ud83d.png"})", ""), {}},
        {"not a glTF document", R"(["a.bin"])", {}},
        {"broken JSON", withUris(R"({"uri":"a.bin"})", R"({"uri":)"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GltfReferences found = gltfReferencesOfText(c.json);
        EXPECT_EQ(found.refusal, "");
        EXPECT_EQ(found.files, c.files);
    }
}

// Every uri that would lead out of the model's folder is refused, also
// after its escapes are decoded, and so is every scheme but data:.
TEST(GltfReferences, UrisOutsideTheFolderAreRefused) {
    for (const std::string uri : {"../a.bin", "tex/../../a.bin", "%2E%2E/a.bin", "..%2Fa.bin", "/etc/passwd",
                                  "%2Fetc/passwd", "file:///etc/passwd", "http://example.com/a.bin", "C:/a.bin",
                                  "a%00.bin", "a%zz.bin"}) {
        SCOPED_TRACE(uri);
        for (const std::string& json : {withUris(R"({"uri":")" + uri + R"("})", ""),
                                        withUris(R"({"uri":"fine.bin"})", R"({"uri":")" + uri + R"("})")}) {
            const GltfReferences found = gltfReferencesOfText(json);
            EXPECT_EQ(found.refusal, "glTF refers to " + uri + ", not a file beside it");
            EXPECT_TRUE(found.files.empty());
        }
    }
}

// The scan and the importer read the same bytes alike: the files the scan
// names, copied alone beside the document into another folder, are all the
// importer reads there, whichever spelling of a name the folder also holds.
TEST(GltfReferences, NamesWhatTheImporterReads) {
    GltfBuilder b;
    const int pos = b.accessor(b.view(bytesOf<float>({0, 0, 0, 1, 0, 0, 0, 1, 0})), 5126, 3, "VEC3");
    const std::string body = meshBody("\"POSITION\":" + std::to_string(pos));
    const auto document = [&](const std::string& uri) { return b.json(body, &uri); };
    struct Case {
        const char* what;
        std::string gltf;
        std::string reads;                 // the file the importer reads
        std::vector<std::string> decoys;   // other spellings of it, holding nothing it can use
    };
    const std::string oldList = R"({"buffers":[{"byteLength":36,"uri":"old.bin"}],)";
    const std::vector<Case> cases{
        {"a byte-order mark", "\xEF\xBB\xBF" + document("tri.bin"), "tri.bin", {}},
        {"+ read as a space", document("a+b.bin"), "a b.bin", {"a+b.bin"}},
        {"%XX decoded", document("a%2Bb%20c.bin"), "a+b c.bin", {"a%2Bb%20c.bin", "a b c.bin"}},
        {"% before what is not a hex digit", document("x%4g.bin"), "x@.bin", {"x%4g.bin"}},
        {"JSON escapes before %XX", document(R"(a\u002Bb\/c%2Ebin)"), "a b/c.bin", {"a+b/c.bin"}},
        {"the last of two buffer lists", oldList + document("tri.bin").substr(1), "tri.bin", {"old.bin"}},
        {"the last uri of a buffer", document(R"(../old.bin","uri":"tri.bin)"), "tri.bin", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir all;
        test::writeFile(all / "m.gltf", c.gltf);
        test::writeFile(all / c.reads, b.bin);
        for (const std::string& decoy : c.decoys) test::writeFile(all / decoy, "not this one");
        ASSERT_EQ(MeshImporter::load(all / "m.gltf").vertices.size(), 3u);

        const GltfReferences found = gltfReferencesOfText(c.gltf);
        EXPECT_EQ(found.refusal, "");
        EXPECT_EQ(found.files, std::vector<std::string>{c.reads});
        test::TempDir copied;
        test::writeFile(copied / "m.gltf", c.gltf);
        for (const std::string& file : found.files) {
            std::filesystem::create_directories((copied / file).parent_path());
            std::filesystem::copy_file(all / file, copied / file);
        }
        try {
            EXPECT_EQ(MeshImporter::load(copied / "m.gltf").vertices.size(), 3u);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the importer reads a file the scan did not name: " << e.what();
        }
    }
}

// A document of a kind the importer does not read names no file and refuses
// none, whatever it names: the importer says what it is before it looks for
// a file, so a missing one must not be asked for first. Which documents are
// of such a kind, the scan judges as the importer does.
TEST(GltfReferences, KindsTheImporterDoesNotReadNameNoFiles) {
    const auto doc = [](const std::string& before, const std::string& uri = "a.bin") {
        return "{" + before + R"(,"buffers":[{"uri":")" + uri + R"(","byteLength":36}]})";
    };
    const std::string draco = R"("extensionsRequired":["KHR_draco_mesh_compression"])";
    struct Case {
        const char* what;
        std::string gltf;
        bool unread;
    };
    const std::vector<Case> cases{
        {"Draco required", doc(R"("asset":{"version":"2.0"},)" + draco), true},
        {"meshopt required, naming a file outside its folder",
         doc(R"("asset":{"version":"2.0"},"extensionsRequired":["EXT_meshopt_compression"])", "../a.bin"), true},
        {"meshopt among other required extensions",
         doc(R"("extensionsRequired":["KHR_materials_unlit","KHR_meshopt_compression"],"asset":{"version":"2.0"})"),
         true},
        {"the last of two required lists names Draco", doc(R"("extensionsRequired":[],)" + draco), true},
        {"glTF 1.0 by its version", doc(R"("asset":{"version":"1.0"})"), true},
        {"glTF 1.0 by a version cut short", doc(R"("asset":{"version":"1.0.)" + std::string(40, '9') + "\"}"), true},
        {"glTF 1.0 by an escaped version after a byte-order mark",
         "\xEF\xBB\xBF" + doc(R"("asset":{"generator":"x","version":"1\u002E0"})"), true},
        {"glTF 1.0 by the last of two assets", doc(R"("asset":{"version":"2.0"},"asset":{"version":"1"})"), true},
        {"glTF 1.0 by a list kept as an object",
         R"({"nodes":{"n":{}},"images":[{"uri":"a.png"}],"buffers":[{"uri":"a.bin"}]})", true},
        {"compression used, not required",
         doc(R"("asset":{"version":"2.0"},"extensionsUsed":["KHR_draco_mesh_compression"])"), false},
        {"the last of two required lists is empty",
         doc(draco + R"(,"asset":{"version":"2.0"},"extensionsRequired":[])"), false},
        {"required extensions not in a list",
         doc(R"("asset":{"version":"2.0"},"extensionsRequired":{"x":"KHR_draco_mesh_compression"})"), false},
        {"glTF 2.0 by the last of two assets", doc(R"("asset":{"version":"1.0"},"asset":{"version":"2.0"})"), false},
        {"glTF 2.0 by the last of two versions", doc(R"("asset":{"version":"1.0","version":"2.0"})"), false},
        {"a version deeper down",
         doc(R"("asset":{"extras":{"version":"1.0"},"version":"2.0"},"extras":{"version":"1"})"), false},
        {"a version of glTF 2.0 with lists kept as objects",
         doc(R"("asset":{"version":"2.0"},"meshes":{"m":{}})"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GltfReferences found = gltfReferencesOfText(c.gltf);
        EXPECT_EQ(found.refusal, "");
        EXPECT_EQ(found.files.empty(), c.unread);
        // The importer, the named file missing, says the same of its kind.
        TempDir dir;
        writeFile(dir / "m.gltf", c.gltf);
        std::string said;
        try {
            MeshImporter::load(dir / "m.gltf");
        } catch (const std::exception& e) {
            said = e.what();
        }
        EXPECT_EQ(said.starts_with("glTF 1.0 file") || said.starts_with("glTF meshes compressed with"), c.unread)
            << said;
    }
}

TEST(GltfReferences, LimitsOfTheReading) {
    // Nested deeper than the importers read: refused without building it.
    std::string deep = R"({"buffers":[{"uri":"a.bin"}],"extras":)";
    for (std::size_t i = 0; i < kModelMaxNesting; ++i) deep += '[';
    deep += std::string(kModelMaxNesting, ']') + "}";
    EXPECT_EQ(gltfReferencesOfText(deep).refusal,
              "glTF nested too deep: more than " + std::to_string(kModelMaxNesting) + " levels");
    // As many files as may come along, and one more.
    std::string buffers;
    for (std::size_t i = 0; i <= kMaxGltfReferencedFiles; ++i)
        buffers += (i ? "," : "") + std::string(R"({"uri":"b)") + std::to_string(i) + R"(.bin"})";
    EXPECT_EQ(gltfReferencesOfText(withUris(buffers, "")).refusal,
              "glTF refers to more than " + std::to_string(kMaxGltfReferencedFiles) + " files");
    EXPECT_EQ(gltfReferencesOfText(withUris(buffers.substr(0, buffers.rfind(',')), "")).files.size(),
              kMaxGltfReferencedFiles);
    // A uri longer than any path is refused; an embedded buffer of any length is not.
    EXPECT_EQ(gltfReferencesOfText(withUris(R"({"uri":")" + std::string(5000, 'a') + R"("})", "")).refusal,
              "glTF refers to a file name longer than 4096 bytes");
    EXPECT_EQ(gltfReferencesOfText(withUris(R"({"uri":"data:,)" + std::string(5000, 'A') + R"("},{"uri":"b.bin"})",
                                            ""))
                  .files,
              std::vector<std::string>{"b.bin"});
    // A cancelled scan finds nothing and refuses nothing.
    const std::atomic<bool> cancel{true};
    const GltfReferences cancelled = gltfReferencesOfText(withUris(R"({"uri":"../a.bin"})", ""), &cancel);
    EXPECT_EQ(cancelled.refusal, "");
    EXPECT_TRUE(cancelled.files.empty());
}

TEST(GltfReferences, ReadFromTheFile) {
    TempDir dir;
    const std::filesystem::path model = dir.path() / "model.gltf";
    writeFile(model, withUris(R"({"uri":"model.bin"})", R"({"uri":"tex/bark.png"})"));
    EXPECT_EQ(gltfReferencesOfFile(model).files, (std::vector<std::string>{"model.bin", "tex/bark.png"}));
    // Larger than a model may be: refused before any of it is read.
    const std::filesystem::path huge = dir.path() / "huge.gltf";
    { std::ofstream(huge) << "{"; }
    std::filesystem::resize_file(huge, kModelImportBudget + 1);
    EXPECT_EQ(gltfReferencesOfFile(huge).refusal, "glTF file beyond the import budget of 512 MiB");
    // Read a slice at a time: wherever a slice ends, in a key, a uri, an
    // escape or an embedded buffer, the same files come out.
    constexpr std::size_t kSlice = 1 << 20;
    const std::string head = R"({"asset":{"version":"2.0"},"extras":")";
    const std::string tail = R"(","buffers":[{"uri":"data:,AAAA"},{"uri":"m\u0020x%20y.bin"}],"images":[{"uri":"t.png"}]})";
    const std::filesystem::path sliced = dir.path() / "sliced.gltf";
    for (std::size_t at = 0; at < 48; ++at) {
        SCOPED_TRACE("a slice ends " + std::to_string(at) + " bytes into the buffers");
        writeFile(sliced, head + std::string(kSlice - head.size() - at, 'A') + tail);
        EXPECT_EQ(gltfReferencesOfFile(sliced).files, (std::vector<std::string>{"m x y.bin", "t.png"}));
    }
    const GltfReferences missing = gltfReferencesOfFile(dir.path() / "gone.gltf");
    EXPECT_EQ(missing.refusal, "Cannot open the glTF file: No such file or directory");
}

} // namespace
} // namespace halvek::test
