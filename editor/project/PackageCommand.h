// The game packaging command: the bash command line built from the chosen
// folder and options, where it runs and logs to, and the worker body that
// runs it and reports through the three shared values.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace halvek {

// The text as one bash word in single quotes; each ' inside becomes '"'"'.
std::string shellSingleQuote(std::string_view text);

// "amd.fsr31", "nvidia.dlss", both joined by ',', or empty.
std::string packagePluginList(bool includeFsr, bool includeDlss);

// Everything one build needs, copied for the worker thread.
struct PackageJob {
    std::string sourceFolder;  // the engine's source tree; the command starts there
    std::string targetFolder;
    std::string plugins;
    bool makeZip = true;
    std::filesystem::path logPath;  // receives the command's whole output
};

// The command bash runs: change into the source folder, build, package into
// the target folder, with every folder and the plugin list single-quoted.
std::string packageBashCommand(const PackageJob& job);

// The source folder (HALVEK_PACKAGE_SOURCE_DIR, else the developer source
// folder) and the log file (HALVEK_PACKAGE_LOG, else
// <engine root>/runtime/package/package.log), read when a build starts.
std::filesystem::path packageSourceFolder();
std::filesystem::path packageLogFile(const std::filesystem::path& engineRoot);

// Runs `bash -lc <command>` (an argument vector, no shell around it) in a
// process group of its own with its output in the log file, and answers its
// exit code: the exit status, 128 + the signal that ended it, or 127 when it
// could not be started (the log could not be opened, or bash not run).
int runPackageCommand(const PackageJob& job);

// The worker thread's body: runs the command, then stores the exit code,
// clears `running` and sets `finished`, in this order.
void runEditorPackageBuild(const PackageJob& job, std::atomic<bool>& running, std::atomic<bool>& finished,
                           std::atomic<std::int32_t>& exitCode);

} // namespace halvek
