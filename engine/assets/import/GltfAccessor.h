// Bounds-checked reads of glTF accessor elements: every component type,
// normalized integers, byte strides, sparse substitution and accessors without
// a buffer view (all zeros). The whole accessor is checked against its buffer
// view and buffer once, when the reader is made; GltfAccessorCache makes each
// reader once per import, however many primitives use the accessor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/assets/import/GltfDocument.h"

namespace halvek {

class GltfAccessorReader {
public:
    // Throws std::runtime_error "glTF accessor out of bounds: " + fileName when
    // an element or sparse entry would lie outside its buffer view or buffer,
    // or when an accessor that no buffer view backs (its elements are zeros)
    // claims more than unbackedLimit elements.
    GltfAccessorReader(const tinygltf::Model& model, int accessorIndex, const std::string& fileName,
                       std::size_t unbackedLimit);

    std::size_t count() const { return count_; }

    // Element i as floats into out[0..n); false (out untouched) when the
    // element has more components than n or its type cannot be read.
    bool readFloats(std::size_t i, float* out, int n) const;
    // Element i as unsigned integers; float data cannot be read this way.
    bool readUints(std::size_t i, std::uint32_t* out, int n) const;
    // Element i as an index: 8-, 16- or 32-bit unsigned; anything else reads 0.
    std::uint32_t readIndex(std::size_t i) const;

private:
    const unsigned char* elementAddress(std::size_t i) const; // nullptr for the all-zero base
    double component(const unsigned char* element, int c) const;

    std::size_t count_ = 0;
    int componentType_ = 0;
    std::size_t componentSize_ = 0; // 0: a component type the engine cannot read
    int components_ = 0;
    int rows_ = 0;                  // components per matrix column (per element for vectors)
    std::size_t columnStride_ = 0;  // bytes between matrix columns
    bool normalized_ = false;
    const unsigned char* base_ = nullptr; // first element, nullptr without a buffer view
    std::size_t stride_ = 0;
    const unsigned char* sparseValues_ = nullptr;
    std::size_t elementSize_ = 0;
    std::unordered_map<std::size_t, std::size_t> sparse_; // element -> sparse value slot
};

// The readers of one document's accessors, each made the first time it is
// asked for. An accessor without a buffer view may claim at most one element
// per byte of the document's source (file and buffer files).
class GltfAccessorCache {
public:
    GltfAccessorCache(const GltfDocument& doc, const std::string& fileName);

    // The reader of a valid accessor index; throws as GltfAccessorReader does.
    const GltfAccessorReader& reader(int accessorIndex);

private:
    const GltfDocument& doc_;
    const std::string& fileName_;
    std::vector<std::unique_ptr<GltfAccessorReader>> readers_;
};

} // namespace halvek
