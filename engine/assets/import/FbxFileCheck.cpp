// A bounded walk over binary FBX node records, and the nesting scan for ASCII FBX.
#include "engine/assets/import/FbxFileCheck.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "engine/assets/import/ModelImportLimits.h"
#include "engine/assets/import/ModelNestingScan.h"

namespace halvek {
namespace {

// "Kaydara FBX Binary", two spaces and a NUL, then 0x1A 0x00 and the version.
constexpr char kBinaryMagic[] = "Kaydara FBX Binary  ";
constexpr std::size_t kMagicBytes = sizeof(kBinaryMagic); // with its NUL
constexpr std::size_t kVersionOffset = kMagicBytes + 2;
constexpr std::size_t kFirstRecord = kVersionOffset + 4;
// From this version on, record headers hold 64-bit fields.
constexpr std::uint32_t kWideRecordVersion = 7500;

class BinaryWalk {
public:
    BinaryWalk(std::string_view bytes, const std::string& fileName, bool wide)
        : bytes_(bytes), fileName_(fileName), wide_(wide), headerBytes_(wide ? 25 : 13) {}

    void walkList(std::size_t pos, std::size_t end, std::size_t depth) {
        if (depth > kModelMaxNesting) fail("FBX file nested too deep: ");
        while (end - pos >= headerBytes_) {
            const std::uint64_t recordEnd = field(pos, 0);
            if (recordEnd == 0) return; // the empty record that closes a list
            const std::uint64_t propertyCount = field(pos, 1);
            const std::size_t nameLength = static_cast<unsigned char>(bytes_[pos + headerBytes_ - 1]);
            if (recordEnd < pos + headerBytes_ || recordEnd > end) fail("FBX node record out of bounds: ");
            const std::size_t stop = static_cast<std::size_t>(recordEnd);
            std::size_t at = pos + headerBytes_;
            if (nameLength > stop - at) fail("FBX node record out of bounds: ");
            at += nameLength;
            for (std::uint64_t p = 0; p < propertyCount; ++p) at = property(at, stop);
            if (at < stop) walkList(at, stop, depth + 1);
            pos = stop;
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

    // Field i of the record header at pos (end offset, property count, property bytes).
    std::uint64_t field(std::size_t pos, std::size_t i) const {
        const std::size_t width = wide_ ? 8 : 4;
        return readUint(pos + i * width, width);
    }

    // Skips one property starting at 'at' (its type code) inside [.., stop).
    std::size_t property(std::size_t at, std::size_t stop) {
        if (at >= stop) fail("FBX node record out of bounds: ");
        const char type = bytes_[at++];
        auto take = [&](std::size_t n) {
            if (n > stop - at) fail("FBX node record out of bounds: ");
            at += n;
        };
        switch (type) {
        case 'C': take(1); break;
        case 'Y': take(2); break;
        case 'I':
        case 'F': take(4); break;
        case 'D':
        case 'L': take(8); break;
        case 'S':
        case 'R': {
            take(4);
            take(static_cast<std::size_t>(readUint(at - 4, 4)));
            break;
        }
        case 'b':
        case 'i':
        case 'f':
        case 'd':
        case 'l': {
            take(12);
            const std::uint64_t length = readUint(at - 12, 4);
            const std::uint64_t encoding = readUint(at - 8, 4);
            const std::uint64_t stored = readUint(at - 4, 4);
            take(static_cast<std::size_t>(stored));
            const std::uint64_t elementBytes = (type == 'b') ? 1 : (type == 'i' || type == 'f') ? 4 : 8;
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
            break;
        }
        default: fail("FBX property of an unknown type: ");
        }
        return at;
    }

    std::string_view bytes_;
    const std::string& fileName_;
    bool wide_;
    std::size_t headerBytes_;
    std::uint64_t arrayBytes_ = 0;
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
    walk.walkList(kFirstRecord, bytes.size(), 0);
}

} // namespace halvek
