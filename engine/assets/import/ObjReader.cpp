// The engine's own Wavefront OBJ reader: positions, texture coordinates,
// normals and polygon faces (fan-triangulated), one vertex per face corner.
#include <charconv>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <glm/common.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/assets/import/ImportMath.h"
#include "engine/assets/import/MeshImporter.h"
#include "engine/core/NumberParse.h"

namespace halvek {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Cursor over one line (it ends at a line feed or at the end of the text):
// whitespace-separated words and stream-like numbers.
struct LineCursor {
    const char* p;
    const char* end;

    // Start of the next line.
    const char* restOfLine() const {
        const char* q = p;
        while (q < end && *q != '\n') ++q;
        return q < end ? q + 1 : end;
    }

    void skipSpace() {
        while (p < end && isSpace(*p)) ++p;
    }
    std::string_view word() {
        skipSpace();
        const char* b = p;
        while (p < end && !isSpace(*p) && *p != '\n') ++p;
        return std::string_view(b, static_cast<std::size_t>(p - b));
    }
    // Reads one decimal number the way a stream extraction would; false (and
    // nothing consumed) when no number starts here.
    bool number(float& out) {
        skipSpace();
        const char* b = p;
        if (b < end && *b == '+') ++b;
        const char* digits = (b < end && *b == '-') ? b + 1 : b;
        if (digits >= end || !((*digits >= '0' && *digits <= '9') || *digits == '.')) return false;
        float v = 0.0f;
        const auto r = std::from_chars(b, end, v, std::chars_format::general);
        if (r.ec != std::errc()) return false;
        out = v;
        p = r.ptr;
        return true;
    }
};

// Fast road for the usual corner shapes ("12", "12/5", "12//3", "12/5/3" with
// plain decimal pieces of up to nine digits). Returns false for anything else,
// which then takes the general road with its exact conversion errors.
bool parseCornerFast(std::string_view word, int& pos, int& tex, int& nrm) {
    const char* s = word.data();
    const char* const e = s + word.size();
    int values[3] = {0, 0, 0};
    for (int piece = 0;; ++piece) {
        const bool negative = s < e && *s == '-';
        if (negative) ++s;
        const char* const digits = s;
        int v = 0;
        while (s < e && static_cast<unsigned>(*s - '0') < 10u) {
            if (s - digits == 9) return false; // longer numbers take the general road
            v = v * 10 + (*s - '0');
            ++s;
        }
        if (s == digits && (negative || piece == 0)) return false;
        values[piece] = negative ? -v : v;
        if (s == e) break;
        if (*s != '/' || piece == 2) return false;
        ++s;
    }
    pos = values[0];
    tex = values[1];
    nrm = values[2];
    return true;
}

// Resolves a 1-based (or negative, counted from the end) OBJ index; -1 when absent or outside.
std::int64_t resolveIndex(int n, std::size_t count) {
    std::int64_t i = -1;
    if (n > 0) i = static_cast<std::int64_t>(n) - 1;
    else if (n < 0) i = static_cast<std::int64_t>(count) + n;
    if (i < 0 || i >= static_cast<std::int64_t>(count)) return -1;
    return i;
}

} // namespace

void parseObjFaceVertex(const std::string& word, int& position, int& texcoord, int& normal) {
    position = texcoord = normal = 0;
    std::string pieces[3];
    int count = 0;
    std::size_t start = 0;
    while (count < 3) {
        const std::size_t slash = (count < 2) ? word.find('/', start) : std::string::npos;
        if (slash == std::string::npos) {
            pieces[count++] = word.substr(start);
            break;
        }
        pieces[count++] = word.substr(start, slash - start);
        start = slash + 1;
    }
    int* outs[3] = {&position, &texcoord, &normal};
    for (int i = 0; i < count; ++i)
        if (!pieces[i].empty()) *outs[i] = num::toInt(pieces[i]);
}

MeshAsset MeshImporter::loadObj(const std::filesystem::path& path) {
    std::error_code ec;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || std::filesystem::is_directory(path, ec)) throw std::runtime_error("Cannot open OBJ: " + path.string());
    std::string text;
    const std::streamoff size = in.tellg();
    if (size > 0) {
        text.resize(static_cast<std::size_t>(size));
        in.seekg(0);
        in.read(text.data(), size);
        text.resize(static_cast<std::size_t>(in.gcount()));
    }

    MeshAsset mesh;
    mesh.name = path.string();
    std::vector<glm::vec3> positions;
    std::vector<glm::vec2> texcoords;
    std::vector<glm::vec3> normals;

    // Faces are first gathered as resolved corners (12 bytes each); the 64-byte
    // vertices are then written once into an array of the exact size.
    constexpr std::uint32_t kAbsent = 0xffffffffu;
    struct Corner {
        std::uint32_t pos, tex, nrm;
    };
    std::vector<Corner> triangleCorners;
    std::vector<std::string_view> words;
    std::vector<Corner> face;

    const char* cur = text.data();
    const char* const end = cur + text.size();
    while (cur < end) {
        LineCursor line{cur, end};
        const std::string_view kind = line.word();
        if (kind == "v") {
            glm::vec3 v(0.0f);
            (void)(line.number(v.x) && line.number(v.y) && line.number(v.z));
            positions.push_back(v);
        } else if (kind == "vt") {
            glm::vec2 t(0.0f);
            (void)(line.number(t.x) && line.number(t.y));
            texcoords.push_back(t);
        } else if (kind == "vn") {
            glm::vec3 n(0.0f, 1.0f, 0.0f);
            (void)(line.number(n.x) && line.number(n.y) && line.number(n.z));
            normals.push_back(import_detail::unitNormalOrUp(n));
        } else if (kind == "f") {
            words.clear();
            for (std::string_view w = line.word(); !w.empty(); w = line.word()) words.push_back(w);
            if (words.size() >= 3) {
                face.clear();
                for (const std::string_view w : words) {
                    int p = 0, t = 0, n = 0;
                    if (!parseCornerFast(w, p, t, n)) parseObjFaceVertex(std::string(w), p, t, n);
                    const std::int64_t pi = resolveIndex(p, positions.size());
                    if (pi < 0) throw std::runtime_error("OBJ position index out of range: " + path.string());
                    const std::int64_t ti = resolveIndex(t, texcoords.size());
                    const std::int64_t ni = resolveIndex(n, normals.size());
                    face.push_back({static_cast<std::uint32_t>(pi), ti < 0 ? kAbsent : static_cast<std::uint32_t>(ti),
                                    ni < 0 ? kAbsent : static_cast<std::uint32_t>(ni)});
                }
                for (std::size_t k = 2; k < face.size(); ++k) {
                    triangleCorners.push_back(face[0]);
                    triangleCorners.push_back(face[k - 1]);
                    triangleCorners.push_back(face[k]);
                }
            }
        }
        cur = line.restOfLine();
    }

    const std::size_t count = triangleCorners.size();
    mesh.vertices.reserve(count);
    mesh.indices.resize(count);
    glm::vec3 lo(0.0f), hi(0.0f);
    if (count > 0) lo = hi = positions[triangleCorners[0].pos];
    for (std::size_t i = 0; i < count; ++i) {
        const Corner& c = triangleCorners[i];
        Vertex& v = mesh.vertices.emplace_back();
        v.position = positions[c.pos];
        if (c.tex != kAbsent) v.uv = texcoords[c.tex];
        if (c.nrm != kAbsent) v.normal = normals[c.nrm];
        lo = glm::min(lo, v.position);
        hi = glm::max(hi, v.position);
        mesh.indices[i] = static_cast<std::uint32_t>(i);
    }
    mesh.boundsMin = lo;
    mesh.boundsMax = hi;

    if (mesh.vertices.empty() || mesh.indices.empty())
        throw std::runtime_error("No triangle mesh in OBJ: " + path.string());
    return mesh;
}

} // namespace halvek
