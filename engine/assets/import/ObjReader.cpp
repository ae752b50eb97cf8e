// The engine's own Wavefront OBJ reader: positions, texture coordinates,
// normals and polygon faces (fan-triangulated), one vertex per face corner.
// A large file is read in line-aligned chunks on the job system: a light scan
// counts each chunk's records (no numbers are read), so every array is sized
// once; then the workers parse chunks straight into their stretches of the
// arrays while the caller writes the vertices of each parsed chunk in file
// order. The result and the first error are exactly those of reading the
// file line by line.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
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
#include "engine/assets/import/ModelImportLimits.h"
#include "engine/core/HugePages.h"
#include "engine/core/NumberParse.h"
#include "platform/files/RegularFile.h"
#include "engine/jobs/JobSystem.h"

#if defined(__linux__)
#include <cerrno>
#include <unistd.h>
#endif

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

// Chunks parsed by the workers, and by the caller while it waits, handed to
// the caller in file order. Shared with the workers' jobs; the last holder
// frees it. `parse` is the caller's: it is called only for a chunk taken
// before the caller stopped handing them out, and the caller waits for every
// such chunk before it leaves.
struct ChunkRun {
    std::atomic<int> refs{1};
    std::atomic<std::size_t> next{0};  // first chunk not taken
    std::size_t chunks = 0;
    std::unique_ptr<std::atomic<int>[]> state;  // 0 not parsed, 1 parsed, 2 failed
    std::unique_ptr<std::exception_ptr[]> errors;
    std::function<void(std::size_t)> parse;

    static void release(ChunkRun* run) {
        if (run->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete run;
    }
    // Takes one chunk; false when none is left.
    bool parseNext() {
        const std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
        if (c >= chunks) return false;
        int outcome = 1;
        try {
            parse(c);
        } catch (...) {
            errors[c] = std::current_exception();
            outcome = 2;
        }
        state[c].store(outcome, std::memory_order_release);
        state[c].notify_all();
        return true;
    }
    // Until chunk c is parsed or failed, parses others; then waits.
    int await(std::size_t c) {
        while (state[c].load(std::memory_order_acquire) == 0) {
            if (parseNext()) continue;
            while (state[c].load(std::memory_order_acquire) == 0) state[c].wait(0, std::memory_order_acquire);
        }
        return state[c].load(std::memory_order_acquire);
    }
    // No chunk is handed out any more, and every one taken has ended.
    void stop() {
        const std::size_t taken = std::min(next.exchange(chunks, std::memory_order_acq_rel), chunks);
        for (std::size_t c = 0; c < taken; ++c) {
            while (state[c].load(std::memory_order_acquire) == 0) state[c].wait(0, std::memory_order_acquire);
        }
    }
};

// Resolves a 1-based (or negative, counted from the end) OBJ index; -1 when absent or outside.
std::int64_t resolveIndex(int n, std::size_t count) {
    std::int64_t i = -1;
    if (n > 0) i = static_cast<std::int64_t>(n) - 1;
    else if (n < 0) i = static_cast<std::int64_t>(count) + n;
    if (i < 0 || i >= static_cast<std::int64_t>(count)) return -1;
    return i;
}

// An array of trivial records that is written in full before it is read, so
// it is neither zero-filled nor grown.
template <typename T>
std::unique_ptr<T[]> uninitialisedArray(std::size_t n) {
    std::unique_ptr<T[]> a(new T[n]);
    adviseHugePages(a.get(), n * sizeof(T));
    return a;
}

// Faults a large fresh block in on every worker at once, ahead of a write in
// order on one thread.
void prefault(JobSystem& jobs, void* data, std::size_t bytes) {
    constexpr std::size_t kPiece = std::size_t{8} << 20;
    if (bytes < 2 * kPiece) return;
    auto* const base = static_cast<char*>(data);
    jobs.parallelFor(
        (bytes + kPiece - 1) / kPiece,
        [&](std::uint64_t k) { populatePages(base + k * kPiece, std::min(kPiece, bytes - k * kPiece)); }, 1);
}

// Reads a large file's `size` bytes with one positioned read per piece on the
// workers, so the copies out of the page cache run side by side. False (the
// caller then reads it in order) for a small file, on other systems, on any
// read error, or when the file no longer has that many bytes.
bool readInPieces(JobSystem& jobs, int fd, char* into, std::size_t size) {
#if defined(__linux__)
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    if (size < 2 * kPiece) return false;
    std::atomic<bool> whole{true};
    jobs.parallelFor(
        (size + kPiece - 1) / kPiece,
        [&](std::uint64_t k) {
            std::size_t at = k * kPiece;
            const std::size_t end = std::min(at + kPiece, size);
            while (at < end && whole.load(std::memory_order_relaxed)) {
                const ssize_t got = ::pread(fd, into + at, end - at, static_cast<off_t>(at));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                    whole.store(false, std::memory_order_relaxed);
                    break;
                }
                at += static_cast<std::size_t>(got);
            }
        },
        1);
    return whole.load();
#else
    (void)jobs;
    (void)fd;
    (void)into;
    (void)size;
    return false;
#endif
}

// Below this size a file is read in one chunk on the caller.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

constexpr std::uint32_t kAbsent = 0xffffffffu;
struct Corner {
    std::uint32_t pos, tex, nrm;
};

// What one chunk of the text holds.
struct ChunkCounts {
    std::size_t positions = 0, texcoords = 0, normals = 0, corners = 0;
    std::size_t widestFace = 0;  // the most corners of one face
};

ChunkCounts countChunk(const char* cur, const char* const end) {
    ChunkCounts n;
    while (cur < end) {
        LineCursor line{cur, end};
        const std::string_view kind = line.word();
        if (kind == "v") {
            ++n.positions;
        } else if (kind == "vt") {
            ++n.texcoords;
        } else if (kind == "vn") {
            ++n.normals;
        } else if (kind == "f") {
            std::size_t words = 0;
            while (!line.word().empty()) ++words;
            if (words >= 3) n.corners += 3 * (words - 2);
            n.widestFace = std::max(n.widestFace, words);
        }
        const void* feed = std::memchr(line.p, '\n', static_cast<std::size_t>(end - line.p));
        cur = feed ? static_cast<const char*>(feed) + 1 : end;
    }
    return n;
}

// The whole file's arrays; a chunk writes from its own start offsets.
struct ObjArrays {
    std::unique_ptr<glm::vec3[]> positions;
    std::unique_ptr<glm::vec2[]> texcoords;
    std::unique_ptr<glm::vec3[]> normals;
    std::unique_ptr<Corner[]> corners;
};

void parseChunk(const char* cur, const char* const end, const ChunkCounts& at, ObjArrays& out,
                const std::filesystem::path& path) {
    std::size_t positions = at.positions, texcoords = at.texcoords, normals = at.normals, corners = at.corners;
    std::vector<std::string_view> words;
    std::vector<Corner> face;
    while (cur < end) {
        LineCursor line{cur, end};
        const std::string_view kind = line.word();
        if (kind == "v") {
            glm::vec3 v(0.0f);
            (void)(line.number(v.x) && line.number(v.y) && line.number(v.z));
            out.positions[positions++] = v;
        } else if (kind == "vt") {
            glm::vec2 t(0.0f);
            (void)(line.number(t.x) && line.number(t.y));
            out.texcoords[texcoords++] = t;
        } else if (kind == "vn") {
            glm::vec3 n(0.0f, 1.0f, 0.0f);
            (void)(line.number(n.x) && line.number(n.y) && line.number(n.z));
            out.normals[normals++] = import_detail::unitNormalOrUp(n);
        } else if (kind == "f") {
            words.clear();
            for (std::string_view w = line.word(); !w.empty(); w = line.word()) words.push_back(w);
            if (words.size() >= 3) {
                face.clear();
                for (const std::string_view w : words) {
                    int p = 0, t = 0, n = 0;
                    if (!parseCornerFast(w, p, t, n)) parseObjFaceVertex(std::string(w), p, t, n);
                    const std::int64_t pi = resolveIndex(p, positions);
                    if (pi < 0) throw std::runtime_error("OBJ position index out of range: " + path.string());
                    const std::int64_t ti = resolveIndex(t, texcoords);
                    const std::int64_t ni = resolveIndex(n, normals);
                    face.push_back({static_cast<std::uint32_t>(pi), ti < 0 ? kAbsent : static_cast<std::uint32_t>(ti),
                                    ni < 0 ? kAbsent : static_cast<std::uint32_t>(ni)});
                }
                for (std::size_t k = 2; k < face.size(); ++k) {
                    out.corners[corners++] = face[0];
                    out.corners[corners++] = face[k - 1];
                    out.corners[corners++] = face[k];
                }
            }
        }
        cur = line.restOfLine();
    }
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
    std::string refusal;
    const RegularFile file = openRegularFile(path, refusal);
    if (!file.fd.valid())
        throw std::runtime_error("Cannot open OBJ: " + path.string() + (refusal.empty() ? "" : ": " + refusal));
    const std::size_t fileSize = static_cast<std::size_t>(file.size);
    // A file of one chunk is read and parsed on the caller alone, without
    // the process's pool: where the pool is not running yet (an import
    // worker's own process) its start costs more than such a file's parse.
    JobSystem* const jobs = fileSize >= 2 * kChunkBytes ? &JobSystem::instance() : nullptr;
    std::size_t size = 0;
    std::unique_ptr<char[]> text;
    if (fileSize > 0) {
        text = uninitialisedArray<char>(fileSize);
        if (jobs) prefault(*jobs, text.get(), fileSize);
        if (jobs && readInPieces(*jobs, file.fd.get(), text.get(), fileSize)) {
            size = fileSize;
        } else if (!readRegularFile(file, text.get(), size)) {
            throw std::runtime_error("Cannot open OBJ: " + path.string());
        }
    }
    const char* const begin = text.get();
    const char* const end = begin + size;

    // Chunks start right after a line feed, so no line is split.
    const std::size_t workers = jobs ? jobs->workerCount() : 0;
    const std::size_t wanted = std::clamp<std::size_t>(size / kChunkBytes, 1, 8 * (workers + 1));
    std::vector<const char*> cuts{begin};
    for (std::size_t c = 1; c < wanted; ++c) {
        const char* at = begin + size / wanted * c;
        if (at <= cuts.back()) continue;
        const void* feed = std::memchr(at - 1, '\n', static_cast<std::size_t>(end - (at - 1)));
        if (!feed) break;
        const char* next = static_cast<const char*>(feed) + 1;
        if (next > cuts.back() && next < end) cuts.push_back(next);
    }
    cuts.push_back(end);
    const std::size_t chunks = cuts.size() - 1;

    // Where each chunk's records go: the counts of the chunks before it.
    std::vector<ChunkCounts> at(chunks + 1);
    const auto countOne = [&](std::uint64_t c) { at[c + 1] = countChunk(cuts[c], cuts[c + 1]); };
    if (jobs) {
        jobs->parallelFor(chunks, countOne, 1);
    } else {
        for (std::size_t c = 0; c < chunks; ++c) countOne(c);
    }
    for (std::size_t c = 0; c < chunks; ++c) {
        at[c + 1].positions += at[c].positions;
        at[c + 1].texcoords += at[c].texcoords;
        at[c + 1].normals += at[c].normals;
        at[c + 1].corners += at[c].corners;
        at[c + 1].widestFace = std::max(at[c + 1].widestFace, at[c].widestFace);
    }
    const ChunkCounts& total = at[chunks];
    // Every corner becomes a vertex and an index; a face line can ask for far
    // more of them than its text is long.
    const std::size_t neededBytes = total.positions * sizeof(glm::vec3) + total.texcoords * sizeof(glm::vec2) +
                                    total.normals * sizeof(glm::vec3) +
                                    total.corners * (sizeof(Corner) + sizeof(Vertex) + sizeof(std::uint32_t));
    if (neededBytes > kModelImportBudget)
        throw std::runtime_error("OBJ model beyond the import budget of " + std::to_string(kModelImportBudget >> 20) +
                                 " MiB: " + path.string());
    // A polygon of n corners becomes 3 (n - 2) triangle corners: one long
    // face line asks for more of them than it has bytes. Said as what it is,
    // with the widest face, so that it is not taken for a damaged file.
    if (total.corners > size * kObjCornersPerByte)
        throw std::runtime_error("OBJ face of " + std::to_string(total.widestFace) +
                                 " corners: the faces make more triangle corners than the file has bytes: " +
                                 path.string());
    ObjArrays arrays;
    arrays.positions = uninitialisedArray<glm::vec3>(total.positions);
    arrays.texcoords = uninitialisedArray<glm::vec2>(total.texcoords);
    arrays.normals = uninitialisedArray<glm::vec3>(total.normals);
    arrays.corners = uninitialisedArray<Corner>(total.corners);

    MeshAsset mesh;
    mesh.name = path.string();
    const std::size_t count = total.corners;
    // Without corners no face was read, so no face can have failed either.
    if (count == 0) throw std::runtime_error("No triangle mesh in OBJ: " + path.string());

    // One vertex per corner, written once; the box grows in corner order.
    const glm::vec3* positions = arrays.positions.get();
    const glm::vec2* texcoords = arrays.texcoords.get();
    const glm::vec3* normals = arrays.normals.get();
    const Corner* corners = arrays.corners.get();
    mesh.vertices.reserve(count);
    adviseHugePages(mesh.vertices.data(), count * sizeof(Vertex));
    if (jobs) prefault(*jobs, mesh.vertices.data(), count * sizeof(Vertex));
    mesh.indices.reserve(count);
    adviseHugePages(mesh.indices.data(), count * sizeof(std::uint32_t));
    if (jobs) prefault(*jobs, mesh.indices.data(), count * sizeof(std::uint32_t));

    auto* run = new ChunkRun;
    // Stops the hand-out and waits for the chunks taken on every way out.
    struct Finish {
        ChunkRun* run;
        ~Finish() {
            run->stop();
            ChunkRun::release(run);
        }
    } finish{run};
    run->state.reset(new std::atomic<int>[chunks]);
    for (std::size_t c = 0; c < chunks; ++c) run->state[c].store(0, std::memory_order_relaxed);
    run->errors.reset(new std::exception_ptr[chunks]);
    run->parse = [&](std::size_t c) { parseChunk(cuts[c], cuts[c + 1], at[c], arrays, path); };
    run->chunks = chunks;
    const std::uint64_t helpers = jobs ? std::min<std::uint64_t>(jobs->workerCount(), chunks - 1) : 0;
    if (helpers > 0) {
        run->refs.fetch_add(static_cast<int>(helpers), std::memory_order_relaxed);
        std::uint64_t queued = 0;
        try {
            queued = jobs->post(helpers, [run] {
                while (run->parseNext()) {
                }
                ChunkRun::release(run);
            });
        } catch (...) {
            // The caller parses every chunk itself.
        }
        run->refs.fetch_sub(static_cast<int>(helpers - queued), std::memory_order_relaxed);
    }

    // Chunk by chunk in file order: the first failing chunk's error is the
    // file's first error.
    glm::vec3 lo(0.0f), hi(0.0f);
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        if (run->await(chunk) == 2) std::rethrow_exception(run->errors[chunk]);
        const std::size_t first = at[chunk].corners;
        const std::size_t last = at[chunk + 1].corners;
        if (first == 0 && last > 0) lo = hi = positions[corners[0].pos];
        for (std::size_t i = first; i < last; ++i) {
            const Corner& c = corners[i];
            Vertex& v = mesh.vertices.emplace_back();
            v.position = positions[c.pos];
            if (c.tex != kAbsent) v.uv = texcoords[c.tex];
            if (c.nrm != kAbsent) v.normal = normals[c.nrm];
            lo = glm::min(lo, v.position);
            hi = glm::max(hi, v.position);
            mesh.indices.push_back(static_cast<std::uint32_t>(i));
        }
    }
    mesh.boundsMin = lo;
    mesh.boundsMax = hi;
    return mesh;
}

} // namespace halvek
