// Procedural terrain: the closed-form height function of a terrain component
// with its sculpt stamps, the mesh of one streaming tile, the level-of-detail
// grid size and the OBJ export of a single-tile terrain. Stateless.
#pragma once

#include "engine/scene/Components.h"
#include "engine/assets/MeshData.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace halvek {

class TerrainGenerator {
public:
    // Terrain-local height at (x, z): the wave sum times the amplitude, then
    // every stamp in list order.
    static float heightAt(float x, float z, const TerrainComponent& terrain);
    // The same value; the entry the editor calls.
    static float sampleHeight(const TerrainComponent& terrain, float x, float z);

    // Vertices per side of a tile at a level of detail: 3..257, each level
    // roughly halving the cells.
    static std::uint32_t tileResolution(std::uint32_t resolution, std::uint32_t lod);

    // Replaces `out` with the grid of tile (tileX, tileZ) plus its four skirts;
    // empty for a tile outside the terrain. Resolution 0 takes the component's.
    static void buildTileMesh(MeshData& out, const TerrainComponent& terrain, std::uint16_t tileX,
                              std::uint16_t tileZ, std::uint32_t resolution = 0);

    // Appends a lowered copy of one border (vertex indices in order) and the
    // strip of triangles joining the border to it. Throws std::out_of_range
    // for an index past the mesh's vertices.
    static void addSkirt(MeshData& mesh, float depth, const std::vector<std::uint32_t>& edge);

    // Writes the whole terrain as one OBJ grid. The text goes to a temporary
    // file beside the target that replaces it only when fully written, so a
    // failed write leaves any earlier file as it was. Throws
    // std::filesystem::filesystem_error when the folder cannot be made and
    // std::runtime_error "Cannot create terrain asset: <path>" or
    // "Cannot write terrain asset: <path>".
    static void exportObj(const TerrainComponent& terrain, const std::filesystem::path& path);
};

} // namespace halvek
