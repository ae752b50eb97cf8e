// A bounded walk over binary FBX node records, and the nesting scan for ASCII FBX.
#include "engine/assets/import/FbxFileCheck.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/assets/Vertex.h"
#include "engine/assets/import/ModelImportLimits.h"
#include "engine/assets/import/ModelNestingScan.h"

namespace halvek {
namespace {

// The FBX library takes a file for binary when its first 18 bytes are
// "Kaydara FBX Binary", whatever follows them; five more bytes (two spaces,
// a NUL, 0x1A and 0x00 in files that tools write) come before the version.
constexpr char kBinaryMagic[] = "Kaydara FBX Binary";
constexpr std::size_t kMagicBytes = sizeof(kBinaryMagic) - 1;
constexpr std::size_t kVersionOffset = kMagicBytes + 5;
constexpr std::size_t kFirstRecord = kVersionOffset + 4;
// From this version on, record headers hold 64-bit fields.
constexpr std::uint32_t kWideRecordVersion = 7500;

// Walks the records as the library's tokenizer does: a record's properties
// lie within the property list length its header states (a 'b' property
// takes all that is left of it), its nested records between that list's end
// and the 13 or 25 zero bytes that close them, and a nested record whose end
// offset is zero is passed over by the width of that field. Whatever the
// library would decompress is seen here.
class BinaryWalk {
public:
    BinaryWalk(std::string_view bytes, const std::string& fileName, bool wide)
        : bytes_(bytes), fileName_(fileName), width_(wide ? 8 : 4), sentinel_(wide ? 25 : 13) {}

    // The records of the whole file, up to the first zero end offset.
    void walkTop(std::size_t pos) {
        while (pos < bytes_.size()) {
            bool more = true;
            pos = record(pos, bytes_.size(), 0, more);
            if (!more) return;
        }
    }

private:
    [[noreturn]] void fail(const char* what) const { throw std::runtime_error(what + fileName_); }

    std::uint64_t readUint(std::size_t at, std::size_t width) const {
        std::uint64_t v = 0;
        for (std::size_t b = 0; b < width; ++b)
            v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[at + b])) << (8 * b);
        return v;
    }

    // A field of `width` bytes at pos, which must lie before end.
    std::uint64_t take(std::size_t& pos, std::size_t end, std::size_t width) const {
        if (pos > end || end - pos < width) fail("FBX node record out of bounds: ");
        const std::uint64_t v = readUint(pos, width);
        pos += width;
        return v;
    }

    // One record at pos inside [.., end); returns where the next one starts.
    // `more` turns false at a zero end offset.
    std::size_t record(std::size_t pos, std::size_t end, std::size_t depth, bool& more) {
        if (depth > kModelMaxNesting) fail("FBX file nested too deep: ");
        const std::uint64_t recordEnd = take(pos, end, width_);
        if (recordEnd == 0) {
            more = false;
            return pos;
        }
        if (recordEnd > end || recordEnd < pos) fail("FBX node record out of bounds: ");
        const std::uint64_t propertyCount = take(pos, end, width_);
        const std::uint64_t propertyBytes = take(pos, end, width_);
        const std::size_t nameLength = static_cast<std::size_t>(take(pos, end, 1));
        if (nameLength > end - pos) fail("FBX node record out of bounds: ");
        const bool polygonCorners = bytes_.substr(pos, nameLength) == "PolygonVertexIndex";
        pos += nameLength;
        if (propertyBytes > end - pos) fail("FBX node record out of bounds: ");
        const std::size_t listEnd = pos + static_cast<std::size_t>(propertyBytes);
        for (std::uint64_t p = 0; p < propertyCount; ++p) pos = property(pos, listEnd, polygonCorners);
        if (pos != listEnd) fail("FBX node record out of bounds: ");
        const std::size_t stop = static_cast<std::size_t>(recordEnd);
        if (pos < stop) {
            if (stop - pos < sentinel_) fail("FBX node record out of bounds: ");
            const std::size_t childEnd = stop - sentinel_;
            while (pos < childEnd) {
                bool childMore = true;
                pos = record(pos, childEnd, depth + 1, childMore);
            }
            pos += sentinel_;
        }
        if (pos != stop) fail("FBX node record out of bounds: ");
        return pos;
    }

    // Skips one property starting at 'at' (its type code) inside [.., listEnd).
    // Corner arrays also count toward the model's own size (see corners_).
    std::size_t property(std::size_t at, std::size_t listEnd, bool polygonCorners) {
        if (at >= listEnd) fail("FBX node record out of bounds: ");
        const char type = bytes_[at++];
        auto skip = [&](std::size_t n) {
            if (n > listEnd - at) fail("FBX node record out of bounds: ");
            at += n;
        };
        switch (type) {
        case 'C': skip(1); break;
        case 'Y': skip(2); break;
        case 'I':
        case 'F': skip(4); break;
        case 'D':
        case 'L': skip(8); break;
        case 'S':
        case 'R': skip(static_cast<std::size_t>(take(at, listEnd, 4))); break;
        case 'b': return listEnd; // the library skips the rest of the list
        case 'c':
        case 'i':
        case 'f':
        case 'd':
        case 'l': {
            const std::uint64_t length = take(at, listEnd, 4);
            const std::uint64_t encoding = take(at, listEnd, 4);
            const std::uint64_t stored = take(at, listEnd, 4);
            skip(static_cast<std::size_t>(stored));
            const std::uint64_t elementBytes = (type == 'c') ? 1 : (type == 'i' || type == 'f') ? 4 : 8;
            const std::uint64_t claimed = length * elementBytes; // length < 2^32: no overflow
            if (encoding == 0) {
                if (claimed > stored) fail("FBX array larger than its data: ");
            } else if (encoding == 1) {
                if (claimed > stored * kDeflateMaxRatio) fail("FBX array larger than its data: ");
            } else {
                fail("FBX array with an unknown encoding: ");
            }
            arrayBytes_ += claimed;
            if (arrayBytes_ > kModelImportBudget) fail("FBX arrays beyond the import budget: ");
            if (polygonCorners && type == 'i') {
                corners_ += length;
                if (corners_ * (sizeof(Vertex) + sizeof(std::uint32_t)) > kModelImportBudget)
                    fail(budgetMessage_.c_str());
            }
            break;
        }
        default: fail("FBX property of an unknown type: ");
        }
        return at;
    }

    std::string_view bytes_;
    const std::string& fileName_;
    std::size_t width_;
    std::size_t sentinel_;
    std::uint64_t arrayBytes_ = 0;
    // Polygon corners of every mesh: each polygon of n >= 3 corners becomes
    // 3(n - 2) >= n vertices and indices, so a model whose corners alone
    // would take more than the budget is refused here, before the library
    // spends time and memory on it.
    std::uint64_t corners_ = 0;
    const std::string budgetMessage_ =
        "FBX model beyond the import budget of " + std::to_string(kModelImportBudget >> 20) + " MiB: ";
};

} // namespace

void checkFbxFile(std::string_view bytes, const std::string& fileName) {
    const bool binary = bytes.size() >= kMagicBytes && std::memcmp(bytes.data(), kBinaryMagic, kMagicBytes) == 0;
    if (!binary) {
        if (!fbxTextNestingWithin(bytes, kModelMaxNesting))
            throw std::runtime_error("FBX file nested too deep: " + fileName);
        return;
    }
    if (bytes.size() < kFirstRecord) throw std::runtime_error("FBX node record out of bounds: " + fileName);
    std::uint32_t version = 0;
    for (std::size_t b = 0; b < 4; ++b)
        version |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[kVersionOffset + b])) << (8 * b);
    BinaryWalk walk(bytes, fileName, version >= kWideRecordVersion);
    walk.walkTop(kFirstRecord);
}

} // namespace halvek
