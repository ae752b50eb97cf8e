// FNV-style mixing of the ground-shaping terrain settings.
#include "editor/services/TerrainSignature.h"

#include <bit>

namespace halvek {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
constexpr std::uint64_t kSignatureStart = 0x14650fb0739d0383ull;

// 64-bit FNV-1a of the float's four bytes, least significant first; both zeros
// hash as +0.0, every other value (NaN too) by its bits.
std::uint64_t hashFloat(float value) {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    if (bits == 0x80000000u) {
        bits = 0;
    }
    std::uint64_t h = kFnvOffsetBasis;
    for (int i = 0; i < 4; ++i) {
        h ^= (bits >> (8 * i)) & 0xffu;
        h *= kFnvPrime;
    }
    return h;
}

inline void mix(std::uint64_t& h, std::uint64_t w) { h = (h ^ w) * kFnvPrime; }

} // namespace

std::uint64_t terrainSignature(const TerrainComponent& terrain) {
    std::uint64_t h = kSignatureStart;
    mix(h, terrain.tilesX);
    mix(h, terrain.tilesZ);
    mix(h, terrain.resolution);
    mix(h, terrain.seed);
    mix(h, hashFloat(terrain.sizeX));
    mix(h, hashFloat(terrain.sizeZ));
    mix(h, hashFloat(terrain.heightAmplitude));
    mix(h, hashFloat(terrain.frequency));
    for (const TerrainStamp& stamp : terrain.stamps) {
        mix(h, stamp.mode);
        mix(h, hashFloat(stamp.x));
        mix(h, hashFloat(stamp.z));
        mix(h, hashFloat(stamp.radius));
        mix(h, hashFloat(stamp.strength));
        mix(h, hashFloat(stamp.targetHeight));
    }
    return h;
}

} // namespace halvek
