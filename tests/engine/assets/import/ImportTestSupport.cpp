// Builders shared by the import tests.
#include "ImportTestSupport.h"

#include "engine/assets/import/MeshImporter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace halvek::test {

// Encodes three bytes at a time into four six-bit digits. A leftover single byte gives two digits
// and "==", and a leftover pair gives three digits and "=". For example "Ma" has no full triple,
// so the two-byte branch gives "TWE=". An empty string gives "".
std::string base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Pads the shared buffer with zero bytes to a multiple of four before appending, so every view
// starts 4-aligned: after a 38-byte view the next one gets byteOffset 40. A byteStride of 0 leaves
// the member out. The return value is the new view's index, counted from 0.
int GltfBuilder::view(const std::string& bytes, int byteStride) {
    while (bin.size() % 4) bin += '\0';
    std::string v = "{\"buffer\":0,\"byteOffset\":" + std::to_string(bin.size()) +
                    ",\"byteLength\":" + std::to_string(bytes.size());
    if (byteStride) v += ",\"byteStride\":" + std::to_string(byteStride);
    v += "}";
    bin += bytes;
    views.push_back(v);
    return static_cast<int>(views.size()) - 1;
}

int GltfBuilder::accessor(int viewIndex, int componentType, std::size_t count, const char* type,
                          std::size_t byteOffset, const std::string& extra) {
    std::string a = "{";
    // A negative view index writes no bufferView, so the accessor has no bytes behind it.
    // byteOffset is written either way.
    if (viewIndex >= 0) a += "\"bufferView\":" + std::to_string(viewIndex) + ",";
    a += "\"byteOffset\":" + std::to_string(byteOffset) + ",\"componentType\":" + std::to_string(componentType) +
         ",\"count\":" + std::to_string(count) + ",\"type\":\"" + type + "\"";
    if (!extra.empty()) a += "," + extra;
    a += "}";
    accessors.push_back(a);
    return static_cast<int>(accessors.size()) - 1;
}

static std::string joinList(const std::vector<std::string>& items) {
    std::string out = "[";
    // Puts a comma before every item but the first: items a and b give [a,b], and no items give
    // [].
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

std::string GltfBuilder::json(const std::string& body, const std::string* bufferUri) const {
    std::string doc = "{\"asset\":{\"version\":\"2.0\"}";
    // With no bytes collected the document gets no buffers member at all. A null bufferUri embeds
    // the bytes as a base64 data URI, an empty one writes only byteLength, and any other string is
    // written as the uri unchanged.
    if (!bin.empty()) {
        std::string uri = bufferUri ? *bufferUri : "data:application/octet-stream;base64," + base64(bin);
        doc += ",\"buffers\":[{\"byteLength\":" + std::to_string(bin.size());
        if (!uri.empty()) doc += ",\"uri\":\"" + uri + "\"";
        doc += "}]";
    }
    if (!views.empty()) doc += ",\"bufferViews\":" + joinList(views);
    if (!accessors.empty()) doc += ",\"accessors\":" + joinList(accessors);
    // body must be top-level members without the surrounding braces, since it is joined after a
    // comma.
    if (!body.empty()) doc += "," + body;
    return doc + "}";
}

std::string GltfBuilder::glb(const std::string& body) const {
    const std::string none;
    std::string jsonChunk = json(body, &none);
    while (jsonChunk.size() % 4) jsonChunk += ' ';
    std::string binChunk = bin;
    while (binChunk.size() % 4) binChunk += '\0';
    auto u32 = [](std::uint32_t v) { return bytesOf<std::uint32_t>({v}); };
    const std::uint32_t total = static_cast<std::uint32_t>(12 + 8 + jsonChunk.size() + 8 + binChunk.size());
    return "glTF" + u32(2) + u32(total) + u32(static_cast<std::uint32_t>(jsonChunk.size())) + u32(0x4E4F534A) +
           jsonChunk + u32(static_cast<std::uint32_t>(binChunk.size())) + u32(0x004E4942) + binChunk;
}

std::string meshBody(const std::string& attributes, int indices, int mode) {
    std::string prim = "{\"attributes\":{" + attributes + "}";
    // A negative index leaves indices out, so the primitive is drawn unindexed.
    if (indices >= 0) prim += ",\"indices\":" + std::to_string(indices);
    prim += ",\"mode\":" + std::to_string(mode) + "}";
    return "\"meshes\":[{\"primitives\":[" + prim + "]}]";
}

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(halvek::test::sourceDir()) / "tests/engine/assets/import/fixtures" / name;
}

MeshAsset loadObjText(const std::string& text) {
    TempDir dir;
    // The load runs while dir is still in scope, so the file exists for the whole read.
    writeFile(dir / "m.obj", text);
    return MeshImporter::load(dir / "m.obj");
}

} // namespace halvek::test
