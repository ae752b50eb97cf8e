// Hash of the entity ids a scene file carries. The ids come from the file, so
// they can be chosen to collide: hashing them by their value would put ids that
// are multiples of the table's bucket count into one bucket and make reading
// quadratic. Every bit of the id is mixed into every bit of the hash instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvek {

struct SceneFileIdHash {
    std::size_t operator()(std::uint64_t id) const noexcept {
        // The finaliser of the SplitMix64 generator: a bijection with full avalanche.
        id += 0x9E3779B97F4A7C15ull;
        id = (id ^ (id >> 30)) * 0xBF58476D1CE4E5B9ull;
        id = (id ^ (id >> 27)) * 0x94D049BB133111EBull;
        return static_cast<std::size_t>(id ^ (id >> 31));
    }
};

} // namespace halvek
