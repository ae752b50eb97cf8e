// `doctor` (Vulkan, project-file and import-worker confinement check) and
// `project info`.
#include "cli/DoctorCommands.h"

#include "cli/JsonText.h"
#include "cli/ProjectFile.h"
#include "engine/core/TerminalText.h"

#include <exception>
#include <filesystem>

namespace halvek::cli {

int cmdDoctor(bool json, const GpuProbe& probe, const platform::ConfinementProbe& confinement, CliIo io) {
    // The Vulkan instance is checked first; when it fails, nothing else is probed and the command
    // exits 2, with JSON on stdout but the text message on stderr.
    const GpuProbeResult gpus = probe();
    if (gpus.instanceResult != 0) {
        if (json)
            io.out << "{\"ok\":false,\"vulkan_instance\":false,\"code\":" << gpus.instanceResult << "}\n";
        else
            io.err << "[FAIL] Vulkan instance: " << gpus.instanceResult << "\n";
        return kExitFailure;
    }

    // Only absence counts as "not there"; any other failure of the test (an
    // unreadable folder, say) is reported as a failure instead of aborting.
    std::error_code ec;
    // The error_code overload reports instead of throwing, so the branch below can separate plain
    // absence (not_found with ec set) from other errors.
    const auto status = std::filesystem::status(kProjectFilePath, ec);
    bool manifest = false;
    if (ec && status.type() != std::filesystem::file_type::not_found) {
        io.err << "Cannot check " << kProjectFilePath << ": " << terminalText(ec.message()) << "\n";
        return kExitFailure;
    }
    // manifest is true only when the status call succeeded and found an entry.
    manifest = !ec && std::filesystem::exists(status);

    const std::size_t n = gpus.gpuNames.size();
    // Confinement is probed whether or not the manifest is there, so both output forms carry its
    // fields.
    const platform::ConfinementSupport confined = confinement();
    const std::string missing = platform::missingConfinement(confined);
    if (json) {
        // JSON ok needs the manifest and at least one GPU, but the exit code depends on the
        // manifest alone: zero GPUs gives ok false yet exit 0.
        io.out << "{\"ok\":" << (manifest && n > 0 ? "true" : "false") << ",\"vulkan_loader\":true,\"gpu_count\":" << n
               << ",\"gpus\":[";
        // The separator goes before every name but the first, so two GPUs print as ["A","B"].
        for (std::size_t i = 0; i < n; ++i) io.out << (i ? "," : "") << '"' << jsonEscape(gpus.gpuNames[i]) << '"';
        io.out << "],\"ferrowind_manifest\":" << (manifest ? "true" : "false")
               << ",\"import_worker_landlock_abi\":" << confined.landlockAbi
               << ",\"import_worker_seccomp\":" << (confined.seccomp ? "true" : "false")
               << ",\"import_worker_confinement_missing\":\"" << jsonEscape(missing) << "\"}\n";
    } else {
        io.out << "[OK] Vulkan loader\n";
        io.out << (n > 0 ? "[OK]" : "[WARN]") << " Vulkan GPUs: " << n << "\n";
        for (const auto& name : gpus.gpuNames) io.out << "     " << terminalText(name) << "\n";
        io.out << (manifest ? "[OK]" : "[FAIL]") << " Ferrowind manifest\n";
        // An empty missing text leads to the OK line with the Landlock ABI; otherwise the warning
        // names what is missing.
        if (missing.empty())
            io.out << "[OK] Import worker confinement: Landlock ABI " << confined.landlockAbi << ", seccomp\n";
        else
            io.out << "[WARN] Import worker confinement: models are imported without " << missing << "\n";
    }
    return manifest ? kExitOk : kExitFailure;
}

int cmdProjectInfo(bool json, CliIo io) {
    try {
        // Any exception from loadProject, including a bad header, lands in the catch below with
        // exit 2.
        const ProjectFile project = loadProject(kProjectFilePath);
        if (json) {
            io.out << "{";
            bool first = true;
            // The map yields keys in ascending byte order, so both forms list entries sorted by
            // key, not in file order.
            for (const auto& [key, value] : project) {
                // first puts a comma before every pair but the first, giving {"a":"1","b":"2"}; an
                // empty project prints {}.
                io.out << (first ? "" : ",") << '"' << jsonEscape(key) << "\":\"" << jsonEscape(value) << '"';
                first = false;
            }
            io.out << "}\n";
        } else {
            for (const auto& [key, value] : project) io.out << terminalText(key) << "=" << terminalText(value) << "\n";
        }
        return kExitOk;
    } catch (const std::exception& e) {
        io.err << terminalText(e.what()) << "\n";
        return kExitFailure;
    }
}

} // namespace halvek::cli
