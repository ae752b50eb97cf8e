// The terrain height function, tile meshes with skirts and the OBJ export.
#include "engine/sim/TerrainGenerator.h"

#include "engine/core/FileReplace.h"
#include "platform/files/FolderDescriptor.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <locale>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>

#include <glm/geometric.hpp>

namespace halvek {

namespace fs = std::filesystem;

namespace {

float waveHeight(float x, float z, const TerrainComponent& terrain) {
    const float f = std::max(terrain.frequency, 0.001f);
    const float s = static_cast<float>(terrain.seed) * 0.17320508f;
    float h = std::cos((z - 0.7f * s) * f * 0.83f) * std::sin((s + x) * f);
    h = h + 0.42f * std::sin((1.91f * x + 0.73f * z + s) * f * 2.3f);
    return (h + 0.16f * std::cos((3.17f * x - 2.11f * z - s) * f * 4.7f)) * terrain.heightAmplitude;
}

float stampRadius(const TerrainStamp& stamp) { return std::max(stamp.radius, 0.01f); }

// Whether a stamp leaves every sample at this z offset alone. Exact: when
// |dz| >= r the rounded distance sqrt(dx^2 + dz^2) is at least r as well.
bool outOfReach(float delta, float r) { return std::fabs(delta) >= r; }

float applyStamp(float h, float x, float z, const TerrainStamp& stamp) {
    const float r = stampRadius(stamp);
    const float dx = x - stamp.x;
    const float dz = z - stamp.z;
    if (outOfReach(dx, r) || outOfReach(dz, r)) return h;
    const float d = std::sqrt(dx * dx + dz * dz);
    if (!(d < r)) return h;
    const float u = 1.0f - d / r;
    // Smoothstep fall-off: 0 at the rim, the full strength at the centre.
    const float w = (3.0f - 2.0f * u) * u * u * stamp.strength;
    if (stamp.mode == 0) return h + w;
    if (stamp.mode == 1) return h - w;
    return h + (stamp.targetHeight - h) * std::clamp(w, 0.0f, 1.0f);
}

// The height with only the given stamps, which must be, in list order, every
// stamp that can reach (x, z).
float heightWith(float x, float z, const TerrainComponent& terrain, const std::vector<const TerrainStamp*>& stamps) {
    float h = waveHeight(x, z, terrain);
    for (const TerrainStamp* stamp : stamps) h = applyStamp(h, x, z, *stamp);
    return h;
}

} // namespace

float TerrainGenerator::heightAt(float x, float z, const TerrainComponent& terrain) {
    float h = waveHeight(x, z, terrain);
    for (const TerrainStamp& stamp : terrain.stamps) h = applyStamp(h, x, z, stamp);
    return h;
}

float TerrainGenerator::sampleHeight(const TerrainComponent& terrain, float x, float z) {
    return heightAt(x, z, terrain);
}

std::uint32_t TerrainGenerator::tileResolution(std::uint32_t resolution, std::uint32_t lod) {
    const std::uint32_t cells = std::clamp<std::uint32_t>(resolution, 3, 257) - 1;
    return std::max<std::uint32_t>(cells >> std::min<std::uint32_t>(lod, 7), 2) + 1;
}

void TerrainGenerator::addSkirt(MeshData& mesh, float depth, const std::vector<std::uint32_t>& edge) {
    const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    for (std::uint32_t e : edge) {
        Vertex v = mesh.vertices.at(e);  // a border index past the grid is a caller error
        v.position.y -= depth;
        mesh.vertices.push_back(v);
    }
    for (std::size_t k = 1; k < edge.size(); ++k) {
        const std::uint32_t e0 = edge[k - 1], e1 = edge[k];
        const auto s0 = base + static_cast<std::uint32_t>(k - 1);
        const auto s1 = base + static_cast<std::uint32_t>(k);
        mesh.indices.insert(mesh.indices.end(), {e0, e1, s1, e0, s1, s0});
    }
}

void TerrainGenerator::buildTileMesh(MeshData& out, const TerrainComponent& terrain, std::uint16_t tileX,
                                     std::uint16_t tileZ, std::uint32_t resolution) {
    out.vertices.clear();
    out.indices.clear();
    const std::uint32_t tilesX = terrain.tilesX == 0 ? 1u : terrain.tilesX;
    const std::uint32_t tilesZ = terrain.tilesZ == 0 ? 1u : terrain.tilesZ;
    if (tileX >= tilesX || tileZ >= tilesZ) return;

    const std::uint32_t n = std::clamp<std::uint32_t>(resolution == 0 ? terrain.resolution : resolution, 3, 257);
    const float sx = std::max(std::fabs(terrain.sizeX), 0.01f);
    const float sz = std::max(std::fabs(terrain.sizeZ), 0.01f);
    const float tw = sx / static_cast<float>(tilesX);
    const float td = sz / static_cast<float>(tilesZ);
    const float x0 = static_cast<float>(tileX) * tw - sx / 2.0f;
    const float z0 = static_cast<float>(tileZ) * td - sz / 2.0f;
    const float last = static_cast<float>(n - 1);
    const float dx = tw / last;
    const float dz = td / last;
    const float m = std::max(dx, dz);

    out.vertices.reserve(static_cast<std::size_t>(n) * n + 4u * n);
    out.indices.reserve(6u * static_cast<std::size_t>(n - 1) * (n - 1) + 24u * (n - 1));

    // A tile is sampled in blocks of one row by up to 16 columns, and each block
    // sees only the stamps that can reach one of its samples, still in list
    // order: a tile pays for the strokes near it, not for every stroke on the
    // terrain. The culling is exact. Sample coordinates only grow along a row
    // (rounding is monotonic), so a stamp whose offset from the block's
    // outermost sample on its side is already out of reach, or whose z offset
    // from all three sampled z values of the row is, reaches no sample.
    constexpr std::uint32_t kBlockColumns = 16;
    std::vector<float> columnX(n);
    for (std::uint32_t i = 0; i < n; ++i) columnX[i] = x0 + tw * static_cast<float>(i) / last;
    std::vector<const TerrainStamp*> rowStamps, blockStamps;
    rowStamps.reserve(terrain.stamps.size());
    blockStamps.reserve(terrain.stamps.size());
    for (std::uint32_t j = 0; j < n; ++j) {
        const float z = z0 + td * static_cast<float>(j) / last;
        rowStamps.clear();
        for (const TerrainStamp& s : terrain.stamps) {
            const float r = stampRadius(s);
            if (outOfReach(z - s.z, r) && outOfReach((z - dz) - s.z, r) && outOfReach((z + dz) - s.z, r)) continue;
            rowStamps.push_back(&s);
        }
        for (std::uint32_t first = 0; first < n; first += kBlockColumns) {
            const std::uint32_t end = std::min(first + kBlockColumns, n);
            const float lowX = columnX[first] - dx;
            const float highX = columnX[end - 1] + dx;
            blockStamps.clear();
            for (const TerrainStamp* s : rowStamps) {
                const float r = stampRadius(*s);
                if (s->x <= lowX && outOfReach(lowX - s->x, r)) continue;
                if (s->x >= highX && outOfReach(highX - s->x, r)) continue;
                blockStamps.push_back(s);
            }
            for (std::uint32_t i = first; i < end; ++i) {
                const float x = columnX[i];
                Vertex v;
                v.position = {x, heightWith(x, z, terrain, blockStamps), z};
                v.normal = glm::normalize(glm::vec3(
                    heightWith(x - dx, z, terrain, blockStamps) - heightWith(x + dx, z, terrain, blockStamps),
                    2.0f * m, heightWith(x, z - dz, terrain, blockStamps) - heightWith(x, z + dz, terrain, blockStamps)));
                v.uv = {(x + sx / 2.0f) / sx, (z + sz / 2.0f) / sz};
                out.vertices.push_back(v);
            }
        }
    }

    for (std::uint32_t j = 0; j + 1 < n; ++j) {
        for (std::uint32_t i = 0; i + 1 < n; ++i) {
            const std::uint32_t a = j * n + i, b = a + 1, c = a + n + 1, d = a + n;
            out.indices.insert(out.indices.end(), {a, c, b, a, d, c});
        }
    }

    // Skirts hide the cracks between neighbouring tiles of different detail.
    const float depth = std::max(std::fabs(terrain.heightAmplitude) * 0.35f, 0.5f);
    std::vector<std::uint32_t> edge(n);
    for (std::uint32_t k = 0; k < n; ++k) edge[k] = k;  // first row
    addSkirt(out, depth, edge);
    for (std::uint32_t k = 0; k < n; ++k) edge[k] = (n - 1) * n + k;  // last row
    addSkirt(out, depth, edge);
    for (std::uint32_t k = 0; k < n; ++k) edge[k] = k * n;  // first column
    addSkirt(out, depth, edge);
    for (std::uint32_t k = 0; k < n; ++k) edge[k] = k * n + n - 1;  // last column
    addSkirt(out, depth, edge);
}

void TerrainGenerator::exportObj(const TerrainComponent& terrain, const fs::path& path) {
    const std::uint32_t n = std::clamp<std::uint32_t>(terrain.resolution, 3, 257);
    const fs::path parent = path.parent_path();
    // Missing folders are made along trusted links only, as the file itself
    // is written (replaceFile).
    if (!parent.empty()) (void)openFolderAlongTrustedLinks(AT_FDCWD, parent, true);
    // A folder in the file's place cannot become the file.
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw std::runtime_error("Cannot create terrain asset: " + path.string());

    const float last = static_cast<float>(n - 1);
    std::vector<glm::vec3> p(static_cast<std::size_t>(n) * n);
    for (std::uint32_t j = 0; j < n; ++j) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const float x = (static_cast<float>(i) / last - 0.5f) * terrain.sizeX;
            const float z = (static_cast<float>(j) / last - 0.5f) * terrain.sizeZ;
            p[j * n + i] = {x, heightAt(x, z, terrain), z};
        }
    }

    // A full disk or a lost device must not leave a cut-off OBJ behind.
    const FileReplaceResult written = replaceFile(path, [&](std::ostream& out) {
        out.imbue(std::locale::classic());
        out << "# Halvek Engine generated terrain\n";
        for (const glm::vec3& v : p) out << "v " << v.x << ' ' << v.y << ' ' << v.z << '\n';
        for (std::uint32_t j = 0; j < n; ++j)
            for (std::uint32_t i = 0; i < n; ++i)
                out << "vt " << static_cast<float>(i) / last << ' ' << static_cast<float>(j) / last << '\n';
        for (std::uint32_t j = 0; j < n; ++j) {
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t l = i > 0 ? i - 1 : 0, r = std::min(i + 1, n - 1);
                const std::uint32_t d = j > 0 ? j - 1 : 0, u = std::min(j + 1, n - 1);
                const glm::vec3 a = p[j * n + r] - p[j * n + l];
                const glm::vec3 b = p[u * n + i] - p[d * n + i];
                glm::vec3 nrm = glm::cross(b, a);
                nrm = glm::dot(nrm, nrm) < 1e-8f ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::normalize(nrm);
                out << "vn " << nrm.x << ' ' << nrm.y << ' ' << nrm.z << '\n';
            }
        }
        for (std::uint32_t j = 0; j + 1 < n; ++j) {
            for (std::uint32_t i = 0; i + 1 < n; ++i) {
                const std::uint32_t a = j * n + i + 1, b = a + 1, c = a + n, d = a + n + 1;
                out << "f " << a << '/' << a << '/' << a << ' ' << d << '/' << d << '/' << d << ' ' << b << '/' << b
                    << '/' << b << '\n';
                out << "f " << a << '/' << a << '/' << a << ' ' << c << '/' << c << '/' << c << ' ' << d << '/' << d
                    << '/' << d << '\n';
            }
        }
    });
    if (written.status == FileReplaceStatus::CannotCreate)
        throw std::runtime_error("Cannot create terrain asset: " + path.string());
    if (written.status == FileReplaceStatus::WriteFailed)
        throw std::runtime_error("Cannot write terrain asset: " + path.string());
}

} // namespace halvek
