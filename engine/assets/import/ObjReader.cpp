// The engine's own Wavefront OBJ reader: positions, texture coordinates,
// normals and polygon faces (fan-triangulated), one vertex per face corner.
#include <charconv>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/assets/import/ImportMath.h"
#include "engine/assets/import/MeshImporter.h"
#include "engine/core/NumberParse.h"

namespace halvek {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Cursor over one line: whitespace-separated words and stream-like numbers.
struct LineCursor {
    const char* p;
    const char* end;

    void skipSpace() {
        while (p < end && isSpace(*p)) ++p;
    }
    std::string_view word() {
        skipSpace();
        const char* b = p;
        while (p < end && !isSpace(*p)) ++p;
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
// plain decimal pieces). Returns false for anything else, which then takes the
// general road with its exact conversion errors.
bool parsePiece(std::string_view s, int& out) {
    if (s.empty()) {
        out = 0;
        return true;
    }
    bool neg = false;
    std::size_t i = 0;
    if (s[0] == '-') {
        neg = true;
        i = 1;
    }
    if (i == s.size() || s.size() - i > 9) return false;
    int v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = neg ? -v : v;
    return true;
}

bool parseCornerFast(std::string_view word, int& pos, int& tex, int& nrm) {
    const std::size_t a = word.find('/');
    if (a == std::string_view::npos) {
        tex = nrm = 0;
        return !word.empty() && parsePiece(word, pos);
    }
    const std::size_t b = word.find('/', a + 1);
    if (a == 0 || !parsePiece(word.substr(0, a), pos)) return false;
    if (b == std::string_view::npos) {
        nrm = 0;
        return parsePiece(word.substr(a + 1), tex);
    }
    return parsePiece(word.substr(a + 1, b - a - 1), tex) && parsePiece(word.substr(b + 1), nrm);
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
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open OBJ: " + path.string());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    MeshAsset mesh;
    mesh.name = path.string();
    std::vector<glm::vec3> positions;
    std::vector<glm::vec2> texcoords;
    std::vector<glm::vec3> normals;

    struct Corner {
        std::int64_t pos, tex, nrm;
    };
    std::vector<std::string_view> words;
    std::vector<Corner> corners;

    const char* cur = text.data();
    const char* const end = cur + text.size();
    while (cur < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(cur, '\n', static_cast<std::size_t>(end - cur)));
        if (!lineEnd) lineEnd = end;
        LineCursor line{cur, lineEnd};
        cur = lineEnd + 1;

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
            if (words.size() < 3) continue;
            corners.clear();
            for (const std::string_view w : words) {
                int p = 0, t = 0, n = 0;
                if (!parseCornerFast(w, p, t, n)) parseObjFaceVertex(std::string(w), p, t, n);
                const std::int64_t pi = resolveIndex(p, positions.size());
                if (pi < 0) throw std::runtime_error("OBJ position index out of range: " + path.string());
                corners.push_back({pi, resolveIndex(t, texcoords.size()), resolveIndex(n, normals.size())});
            }
            auto emit = [&](const Corner& c) {
                Vertex v;
                v.position = positions[static_cast<std::size_t>(c.pos)];
                if (c.tex >= 0) v.uv = texcoords[static_cast<std::size_t>(c.tex)];
                if (c.nrm >= 0) v.normal = normals[static_cast<std::size_t>(c.nrm)];
                const bool first = mesh.vertices.empty();
                mesh.indices.push_back(static_cast<std::uint32_t>(mesh.vertices.size()));
                mesh.vertices.push_back(v);
                growBounds(mesh, v.position, first);
            };
            for (std::size_t k = 2; k < corners.size(); ++k) {
                emit(corners[0]);
                emit(corners[k - 1]);
                emit(corners[k]);
            }
        }
    }

    if (mesh.vertices.empty() || mesh.indices.empty())
        throw std::runtime_error("No triangle mesh in OBJ: " + path.string());
    return mesh;
}

} // namespace halvek
