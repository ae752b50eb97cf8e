// Reading a worker's record in the editor: a mesh of range(0) vertices
// (three indices each, 60 bones) through a sealed mapping, and through the
// private copy taken when the descriptor cannot be sealed. Each run reports
// the resident peak it added beside the time.
#include "engine/assets/worker/ImportRecord.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "engine/core/FolderDescriptor.h"

namespace halvek {
namespace {

std::uint64_t residentKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
    }
    return 0;
}

MeshAsset benchMesh(std::size_t vertices) {
    MeshAsset mesh;
    mesh.vertices.resize(vertices);
    mesh.indices.resize(vertices * 3);
    for (std::size_t i = 0; i < mesh.indices.size(); ++i) mesh.indices[i] = static_cast<std::uint32_t>(i % vertices);
    mesh.bones.resize(60);
    for (std::size_t b = 0; b < mesh.bones.size(); ++b) mesh.bones[b].name = "mixamorig:Bone" + std::to_string(b);
    return mesh;
}

void readRecord(benchmark::State& state, bool sealable) {
    std::uint64_t size = 0;
    std::string bytes;
    {
        const FileDescriptor scratch(::memfd_create("bench-record", MFD_CLOEXEC));
        writeMeshRecord(scratch.get(), benchMesh(static_cast<std::size_t>(state.range(0))));
        size = static_cast<std::uint64_t>(::lseek(scratch.get(), 0, SEEK_END));
        bytes.resize(static_cast<std::size_t>(size));
        if (::pread(scratch.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(size)) state.SkipWithError("read");
    }
    std::uint64_t peakKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A sealed record cannot be written again: each read gets its own.
        const FileDescriptor fd(::memfd_create("bench-record", MFD_CLOEXEC | (sealable ? MFD_ALLOW_SEALING : 0u)));
        if (::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(size)) state.SkipWithError("write");
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::uint64_t before = residentKiB("VmRSS");
        state.ResumeTiming();
        ImportRecord record = readImportRecord(fd.get(), size);
        benchmark::DoNotOptimize(record);
        state.PauseTiming();
        peakKiB = std::max(peakKiB, residentKiB("VmHWM") - before);
        state.ResumeTiming();
    }
    state.counters["record_MiB"] = static_cast<double>(size) / (1 << 20);
    state.counters["peak_added_MiB"] = static_cast<double>(peakKiB) / 1024;
}

void BM_ReadRecordMapped(benchmark::State& state) { readRecord(state, true); }
void BM_ReadRecordCopied(benchmark::State& state) { readRecord(state, false); }
BENCHMARK(BM_ReadRecordMapped)->Arg(1 << 16)->Arg(1 << 21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecordCopied)->Arg(1 << 16)->Arg(1 << 21)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace halvek
