// What tinygltf will allocate for a glTF document's records, totalled from
// the JSON text before tinygltf parses it. Every record kind it makes is
// counted at the size of its own record type: buffers, buffer views,
// accessors, images, samplers, textures, materials, meshes and their
// primitives, skins, animations with their channels and samplers, cameras,
// scenes, lights, the engine's own node records, and every value under an
// "extensions" or "extras" member (each one a tinygltf value in a map). The
// walk is a single pass with no document built; its state follows the
// nesting, which is checked before.
#pragma once

#include <cstddef>
#include <string_view>

namespace halvek {

// The bytes the records of `json` take once parsed; 0 when the text is no
// JSON (the parse that follows says so).
std::size_t gltfRecordBytes(std::string_view json);

} // namespace halvek
