// Small builders for import tests: byte packing, base64, a glTF document
// writer with the buffer embedded as a data URI (or kept for a .bin / GLB),
// and OBJ text read through a file.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/assets/import/MeshAsset.h"

namespace halvek::test {

template <typename T>
std::string bytesOf(std::initializer_list<T> values) {
    std::string out(values.size() * sizeof(T), '\0');
    std::size_t i = 0;
    for (const T& v : values) std::memcpy(&out[sizeof(T) * i++], &v, sizeof(T));
    return out;
}

std::string base64(const std::string& bytes);

// Collects buffer views and accessors over one buffer.
struct GltfBuilder {
    std::string bin;
    std::vector<std::string> views;
    std::vector<std::string> accessors;

    int view(const std::string& bytes, int byteStride = 0);
    // extra: further JSON members (without a leading comma), e.g. "\"normalized\":true".
    int accessor(int viewIndex, int componentType, std::size_t count, const char* type, std::size_t byteOffset = 0,
                 const std::string& extra = "");
    // The document; body holds the other top-level members ("meshes":[...], ...).
    // Without bufferUri the buffer is a base64 data URI; "" leaves the uri out (GLB).
    std::string json(const std::string& body, const std::string* bufferUri = nullptr) const;
    // A GLB container with the document and the buffer as its BIN chunk.
    std::string glb(const std::string& body) const;
};

// One triangle-list mesh whose primitive has the given attributes and indices (-1 none).
std::string meshBody(const std::string& attributes, int indices = -1, int mode = 4);

std::filesystem::path fixture(const std::string& name);

// The mesh read from an OBJ file that holds `text`.
MeshAsset loadObjText(const std::string& text);

} // namespace halvek::test
