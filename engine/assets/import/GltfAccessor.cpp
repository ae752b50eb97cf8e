// Bounds-checked glTF accessor element reads.
#include "engine/assets/import/GltfAccessor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace halvek {
namespace {

// Bytes per component of a glTF component type. Any other type gives 0, which the constructor
// keeps as the sign of an unreadable accessor: it then skips the buffer and sparse checks, and
// readFloats and readUints return false.
std::size_t componentSizeOf(int type) {
    switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    default: return 0;
    }
}

// components is the number per element and rows the number per matrix column. A vector is one
// column, so rows equals components there. An unknown type gives 0 components and 1 row, so
// dividing by rows later never divides by zero.
void componentLayout(int type, int& components, int& rows) {
    switch (type) {
    case TINYGLTF_TYPE_SCALAR: components = 1; rows = 1; break;
    case TINYGLTF_TYPE_VEC2: components = 2; rows = 2; break;
    case TINYGLTF_TYPE_VEC3: components = 3; rows = 3; break;
    case TINYGLTF_TYPE_VEC4: components = 4; rows = 4; break;
    case TINYGLTF_TYPE_MAT2: components = 4; rows = 2; break;
    case TINYGLTF_TYPE_MAT3: components = 9; rows = 3; break;
    case TINYGLTF_TYPE_MAT4: components = 16; rows = 4; break;
    default: components = 0; rows = 1; break;
    }
}

// [offset, offset + size) inside [0, limit), without overflow.
bool fits(std::size_t offset, std::size_t size, std::size_t limit) {
    // Comparing size with limit - offset avoids the wrap that offset + size could hit. With offset
    // 10, size SIZE_MAX and limit 16, the test is 10 <= 16 and then SIZE_MAX <= 6, which is false.
    return offset <= limit && size <= limit - offset;
}

// The bytes of a buffer view, checked against its buffer.
const unsigned char* viewBytes(const tinygltf::Model& m, int viewIndex, std::size_t& length) {
    // The view and buffer indices are used unchecked; loadGltfDocument fails any document that
    // checkReferences rejects, and that check covers both.
    const auto& view = m.bufferViews[static_cast<std::size_t>(viewIndex)];
    const auto& buffer = m.buffers[static_cast<std::size_t>(view.buffer)];
    if (!fits(view.byteOffset, view.byteLength, buffer.data.size())) return nullptr;
    length = view.byteLength;
    return buffer.data.data() + view.byteOffset;
}

// count elements of elementSize bytes, stride apart, from offset inside length.
bool rangeFits(std::size_t offset, std::size_t stride, std::size_t count, std::size_t elementSize,
               std::size_t length) {
    // An empty range fits anywhere. Otherwise the first element must fit, and the last one, at
    // offset + (count - 1) * stride, must fit in the room left after it. Dividing the room by the
    // stride avoids overflowing that product. Example: with length 100, offset 4, element 12 and
    // stride 16, the room is 84 and 84 / 16 = 5, so up to 6 elements fit; the last one ends at 96.
    if (count == 0) return true;
    if (!fits(offset, elementSize, length)) return false;
    const std::size_t room = length - offset - elementSize;
    return stride == 0 || (count - 1) <= room / stride;
}

} // namespace

GltfAccessorReader::GltfAccessorReader(const tinygltf::Model& m, int accessorIndex, const std::string& fileName,
                                       std::size_t unbackedLimit) {
    const auto& acc = m.accessors[static_cast<std::size_t>(accessorIndex)];
    auto outOfBounds = [&]() { return std::runtime_error("glTF accessor out of bounds: " + fileName); };

    count_ = acc.count;
    componentType_ = acc.componentType;
    componentSize_ = componentSizeOf(acc.componentType);
    normalized_ = acc.normalized;
    componentLayout(acc.type, components_, rows_);
    // Matrix columns of 1- and 2-byte components start on 4-byte boundaries.
    const std::size_t columnBytes = static_cast<std::size_t>(rows_) * componentSize_;
    // Padding applies only to matrices, where components exceed rows. A MAT3 of unsigned bytes has
    // 3-byte columns padded to 4, so its element is 12 bytes, not 9. Float columns are already
    // multiples of 4 and stay as they are.
    columnStride_ = (components_ > rows_) ? (columnBytes + 3) / 4 * 4 : columnBytes;
    // The element size is the column stride times the column count (components / rows). For
    // example, a float VEC3 is 12 bytes and a float MAT4 is 64.
    elementSize_ = columnStride_ * static_cast<std::size_t>(components_ / std::max(rows_, 1));
    // A layout with no components is unreadable too, so it is marked the same way as an unknown
    // component type.
    if (components_ == 0) componentSize_ = 0;

    if (acc.bufferView >= 0 && componentSize_ != 0) {
        std::size_t length = 0;
        const unsigned char* bytes = viewBytes(m, acc.bufferView, length);
        if (!bytes) throw outOfBounds();
        const int viewStride = m.bufferViews[static_cast<std::size_t>(acc.bufferView)].byteStride;
        // A byteStride of 0 means tightly packed elements, one element size apart.
        stride_ = viewStride > 0 ? static_cast<std::size_t>(viewStride) : elementSize_;
        if (!rangeFits(acc.byteOffset, stride_, count_, elementSize_, length)) throw outOfBounds();
        // Without this, base_ stays null, elementAddress gives nullptr and every element reads as
        // zeros.
        base_ = bytes + acc.byteOffset;
    }
    // An accessor that no readable buffer view backs gives zeros; it still may
    // not claim more elements than its file has bytes.
    if (!base_ && count_ > unbackedLimit) throw outOfBounds();

    if (acc.sparse.isSparse && componentSize_ != 0) {
        const auto& sp = acc.sparse;
        // A sparse block may replace at most every element once, and its offsets become size_t
        // below, so negative offsets are refused first.
        if (sp.count < 0 || static_cast<std::size_t>(sp.count) > count_ || sp.indices.byteOffset < 0 ||
            sp.values.byteOffset < 0)
            throw outOfBounds();
        const std::size_t n = static_cast<std::size_t>(sp.count);
        const std::size_t indexSize = componentSizeOf(sp.indices.componentType);
        // Sparse indices must be unsigned 8-, 16- or 32-bit; signed and float index types are
        // refused.
        if (indexSize == 0 || sp.indices.componentType == TINYGLTF_COMPONENT_TYPE_BYTE ||
            sp.indices.componentType == TINYGLTF_COMPONENT_TYPE_SHORT ||
            sp.indices.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT)
            throw outOfBounds();
        std::size_t indexLength = 0, valueLength = 0;
        const unsigned char* indexBytes = viewBytes(m, sp.indices.bufferView, indexLength);
        const unsigned char* valueBytes = viewBytes(m, sp.values.bufferView, valueLength);
        if (!indexBytes || !valueBytes) throw outOfBounds();
        const auto indexOffset = static_cast<std::size_t>(sp.indices.byteOffset);
        const auto valueOffset = static_cast<std::size_t>(sp.values.byteOffset);
        // The index array is tightly packed, so its stride is the index size. The value array is
        // packed at the element size, with no byte stride.
        if (!rangeFits(indexOffset, indexSize, n, indexSize, indexLength) ||
            !rangeFits(valueOffset, elementSize_, n, elementSize_, valueLength))
            throw outOfBounds();
        sparseValues_ = valueBytes + valueOffset;
        // Entry k substitutes value slot k for the element it names. A repeated index keeps the
        // later slot, because the map entry is overwritten.
        for (std::size_t k = 0; k < n; ++k) {
            const unsigned char* p = indexBytes + indexOffset + k * indexSize;
            std::uint32_t index = 0;
            if (indexSize == 1) {
                index = p[0];
            } else if (indexSize == 2) {
                std::uint16_t v;
                std::memcpy(&v, p, 2);
                index = v;
            } else {
                std::memcpy(&index, p, 4);
            }
            if (index >= count_) throw outOfBounds();
            sparse_[index] = k;
        }
    }
}

// A sparse substitute wins over the base data. Its value lies at slot * elementSize in the packed
// value array, whatever stride the base data has.
const unsigned char* GltfAccessorReader::elementAddress(std::size_t i) const {
    if (!sparse_.empty()) {
        const auto it = sparse_.find(i);
        if (it != sparse_.end()) return sparseValues_ + it->second * elementSize_;
    }
    if (!base_) return nullptr;
    return base_ + i * stride_;
}

double GltfAccessorReader::component(const unsigned char* element, int c) const {
    // Components run column by column. For a MAT3 of bytes (column stride 4), c = 5 is column 1,
    // row 2, at byte 4 + 2 = 6.
    const std::size_t column = static_cast<std::size_t>(c / rows_);
    const std::size_t row = static_cast<std::size_t>(c % rows_);
    const unsigned char* p = element + column * columnStride_ + row * componentSize_;
    switch (componentType_) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
        std::int8_t v;
        std::memcpy(&v, p, 1);
        // Signed normalization divides by 127. The value -128 would give about -1.008, so the
        // result is clamped to -1.
        return normalized_ ? std::max(v / 127.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized_ ? p[0] / 255.0 : p[0];
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        return normalized_ ? std::max(v / 32767.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return normalized_ ? v / 65535.0 : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return normalized_ ? v / 4294967295.0 : v;
    }
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    default: return 0.0;
    }
}

bool GltfAccessorReader::readFloats(std::size_t i, float* out, int n) const {
    // The out array must hold components_ values, so a smaller n is refused before anything is
    // written. An element with no backing writes zeros but still returns true.
    if (componentSize_ == 0 || components_ > n || i >= count_) return false;
    const unsigned char* e = elementAddress(i);
    for (int c = 0; c < components_; ++c) out[c] = e ? static_cast<float>(component(e, c)) : 0.0f;
    return true;
}

// No normalization is applied here. Signed values are sign-extended and then converted, so a byte
// of -1 reads as 4294967295.
bool GltfAccessorReader::readUints(std::size_t i, std::uint32_t* out, int n) const {
    if (componentSize_ == 0 || components_ > n || i >= count_ || componentType_ == TINYGLTF_COMPONENT_TYPE_FLOAT)
        return false;
    const unsigned char* e = elementAddress(i);
    for (int c = 0; c < components_; ++c) {
        if (!e) {
            out[c] = 0;
            continue;
        }
        const std::size_t column = static_cast<std::size_t>(c / rows_);
        const std::size_t row = static_cast<std::size_t>(c % rows_);
        const unsigned char* p = e + column * columnStride_ + row * componentSize_;
        switch (componentType_) {
        case TINYGLTF_COMPONENT_TYPE_BYTE: out[c] = static_cast<std::uint32_t>(static_cast<std::int8_t>(p[0])); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: out[c] = p[0]; break;
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
            std::int16_t v;
            std::memcpy(&v, p, 2);
            out[c] = static_cast<std::uint32_t>(v);
            break;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            out[c] = v;
            break;
        }
        // Only unsigned 32-bit data reaches this branch: float and unreadable types returned false
        // above.
        default: std::memcpy(&out[c], p, 4); break;
        }
    }
    return true;
}

GltfAccessorCache::GltfAccessorCache(const GltfDocument& doc, const std::string& fileName)
    : doc_(doc), fileName_(fileName), readers_(doc.model.accessors.size()) {}

// accessorIndex is not range-checked. If construction throws, the slot stays empty, so a later
// call builds the reader again and throws again. The returned reference lives as long as the
// cache.
const GltfAccessorReader& GltfAccessorCache::reader(int accessorIndex) {
    auto& slot = readers_[static_cast<std::size_t>(accessorIndex)];
    if (!slot) slot = std::make_unique<GltfAccessorReader>(doc_.model, accessorIndex, fileName_, doc_.sourceBytes);
    return *slot;
}

// A 0 result is the same for an index out of range, a type that is not an index and a real index
// 0. Signed types are refused here even though readUints would read them.
std::uint32_t GltfAccessorReader::readIndex(std::size_t i) const {
    if (i >= count_) return 0;
    if (componentType_ != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
        componentType_ != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        componentType_ != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
        return 0;
    std::uint32_t v = 0;
    return readUints(i, &v, 1) ? v : 0;
}

} // namespace halvek
